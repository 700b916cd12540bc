#include "internal/vpnservice/access/login_check.h"

#include <openssl/rand.h>

#include <algorithm>

#include "internal/common/ip_address.h"
#include "internal/common/secret.h"

namespace vpnservice {

namespace {

using std::chrono::seconds;

// How long the key stays unheard, or zero.
seconds waitFor(const ThrottleRule& rule, const Failures& failures, TimePoint now) {
  if (failures.count < rule.freeFailures) return seconds(0);
  const int doublings = std::min(failures.count - rule.freeFailures, 30);
  const seconds wait =
      std::min<seconds>(rule.firstWait * (std::int64_t{1} << doublings), rule.longestWait);
  // A last failure dated ahead of now (the clock was stepped back since)
  // counts as now, so no wait outlasts its length whatever the clock does.
  const auto left = std::min(failures.last, now) + wait - now;
  if (left <= TimePoint::duration::zero()) return seconds(0);
  return std::chrono::ceil<seconds>(left);
}

}  // namespace

std::string sourceThrottleKey(std::string_view address) {
  return "ip:" + common::sourcePrefix(address);
}

struct LoginCheck::Work {
  std::string empNo;
  std::string password;
  std::string empKey;
  std::string sourceKey;
  LoginDone done;
};

LoginCheck::LoginCheck(Store& store, LoginSettings settings, Clock clock, PasswordMatcher matcher)
    : store_(store),
      settings_(settings),
      clock_(std::move(clock)),
      matcher_(std::move(matcher)),
      budget_(std::clamp<std::uint32_t>(settings.workIterations, 1, kMaxIterations)),
      queue_(settings) {
  standIn_.salt.assign(16, '\0');
  standIn_.hash.assign(32, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(standIn_.salt.data()),
             static_cast<int>(standIn_.salt.size()));
  RAND_bytes(reinterpret_cast<unsigned char*>(standIn_.hash.data()),
             static_cast<int>(standIn_.hash.size()));
}

LoginCheck::~LoginCheck() = default;

void LoginCheck::check(CheckLane lane, std::string empNo, std::string password,
                       std::string sourceAddress, LoginDone done) {
  auto work = std::make_shared<Work>();
  work->password = std::move(password);
  common::wipe(password);
  work->empKey = "emp:" + empNo;
  work->empNo = std::move(empNo);
  work->sourceKey = sourceThrottleKey(sourceAddress);
  work->done = std::move(done);
  const auto unheard = [&work](LoginResult result) {
    common::wipe(work->password);
    work->done(std::move(result));
  };

  const TimePoint now = clock_();
  seconds wait(0);
  bool suspect = false;
  for (const auto& [key, rule] : {std::pair{&work->empKey, &settings_.perEmployee},
                                  std::pair{&work->sourceKey, &settings_.perSource}}) {
    vpnproto::Result<Failures> failures = store_.failures(*key);
    if (!failures) return unheard({LoginVerdict::kFailed, {}, {}, {}, {}, failures.error().text});
    wait = std::max(wait, waitFor(*rule, *failures, now));
    suspect = suspect || failures->count > 0;
  }
  if (wait > seconds(0)) return unheard({LoginVerdict::kThrottled, {}, {}, {}, wait, {}});
  CheckTicket ticket{lane, common::sourcePrefix(sourceAddress), work->empNo, suspect};
  const Admission admitted = queue_.tryPost(std::move(ticket), [this, work](bool run) {
    if (run) return hash(*work);
    common::wipe(work->password);
    work->done({LoginVerdict::kBusy, {}, {}, {}, {}, {}});
  });
  if (admitted != Admission::kQueued) unheard({LoginVerdict::kBusy, {}, {}, {}, {}, {}});
}

void LoginCheck::hash(Work& work) {
  common::WipeOnExit wipe(work.password);
  LoginResult result;
  vpnproto::Result<std::optional<StoredAccount>> found = store_.findAccount(work.empNo);
  if (!found) {
    result.error = found.error().text;
    work.done(std::move(result));
    return;
  }
  std::uint32_t spent = 0;
  bool matches = false;
  if (*found) {
    vpnproto::Result<PasswordHash> stored = parsePasswordHash((*found)->passwordHash);
    if (stored) {
      matches = matcher_(*stored, work.password);
      spent = stored->iterations;
      // Raise the budget to this account's cost, so that from now on no
      // number answers faster than this one.
      std::uint32_t budget = budget_.load();
      while (spent > budget && !budget_.compare_exchange_weak(budget, spent)) {
      }
    }
  }
  const std::uint32_t budget = budget_.load();
  if (spent < budget) {
    PasswordHash standIn = standIn_;
    standIn.iterations = budget - spent;
    matcher_(standIn, work.password);
  }
  common::wipe(work.password);

  const TimePoint now = clock_();
  vpnproto::Status error;
  if (matches && !(*found)->disabled) {
    result.verdict = LoginVerdict::kAdmitted;
    error = store_.clearFailures(work.empKey);
  } else {
    result.verdict = matches ? LoginVerdict::kDisabled : LoginVerdict::kRefused;
    for (const std::string* key : {&work.empKey, &work.sourceKey}) {
      vpnproto::Result<Failures> counted = store_.addFailure(*key, now);
      if (!counted && !error) error = counted.error();
    }
  }
  if (matches) {
    result.empNo = (*found)->empNo;
    result.name = (*found)->name;
    result.department = (*found)->department;
  }
  if (error) result = {LoginVerdict::kFailed, {}, {}, {}, {}, error->text};
  work.done(std::move(result));
}

}  // namespace vpnservice
