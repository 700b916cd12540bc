#include "internal/vpnservice/access/login_check.h"

#include <openssl/rand.h>

#include <algorithm>
#include <limits>

#include "internal/common/ip_address.h"
#include "internal/common/secret.h"
#include "internal/vpnservice/access/argon2id_hash.h"
#include "internal/vpnservice/messages.h"

namespace vpnservice {

namespace {

using std::chrono::seconds;

// How long the key stays unheard, or zero. A last failure dated ahead of now
// counts as now.
seconds waitFor(const ThrottleRule& rule, const Failures& failures, WallTime now) {
  if (failures.count < rule.freeFailures) return seconds(0);
  const int doublings = std::min(failures.count - rule.freeFailures, 30);
  const seconds wait =
      std::min<seconds>(rule.firstWait * (std::int64_t{1} << doublings), rule.longestWait);
  const auto left = std::min(failures.last, now) + wait - now;
  if (left <= WallTime::duration::zero()) return seconds(0);
  return std::chrono::ceil<seconds>(left);
}

LoginResult verdictOnly(LoginVerdict verdict) {
  LoginResult result;
  result.verdict = verdict;
  return result;
}

}  // namespace

RecordedVerdict recordedVerdict(LoginVerdict verdict) {
  switch (verdict) {
    case LoginVerdict::kAdmitted:
      return {Outcome::kAdmitted, {}};
    case LoginVerdict::kRefused:
      return {Outcome::kRefused, reasons::kBadCredentials};
    case LoginVerdict::kDisabled:
      return {Outcome::kRefused, reasons::kDisabled};
    case LoginVerdict::kThrottled:
      return {Outcome::kThrottled, reasons::kThrottled};
    case LoginVerdict::kBusy:
      return {Outcome::kRefused, reasons::kBusy};
    case LoginVerdict::kFailed:
      break;
  }
  return {Outcome::kRefused, reasons::kInternal};
}

int verdictStatus(LoginVerdict verdict) {
  switch (verdict) {
    case LoginVerdict::kAdmitted:
      return 200;
    case LoginVerdict::kRefused:
      return 401;
    case LoginVerdict::kDisabled:
      return 403;
    case LoginVerdict::kThrottled:
      return 429;
    case LoginVerdict::kBusy:
      return 503;
    case LoginVerdict::kFailed:
      break;
  }
  return 500;
}

struct LoginCheck::Work {
  Pass pass;
  LoginAttempt attempt;
  FailureKeys keys;
  CheckStart start;
  WallTime now;
  LoginDone done;
  std::optional<std::string> rehash;  // the admitted password's new hash
};

namespace {

// The answer, once the check's share is given back, so that whoever hears it
// may start the next check at once.
void finish(LoginCheck::Work& work, LoginResult result) {
  work.pass.reset();
  work.done(std::move(result));
}

}  // namespace

LoginCheck::LoginCheck(Store& store, common::WorkPool& storePool, LoginSettings settings,
                       Clock clock, PasswordMatcher matcher)
    : store_(store),
      storePool_(storePool),
      settings_(settings),
      clock_(std::move(clock)),
      matcher_(std::move(matcher)),
      standInSalt_(16, '\0'),
      standInHash_(32, '\0'),
      budget_(std::clamp<std::uint32_t>(settings.workIterations, 1, kMaxIterations)),
      argon2Budget_{std::clamp<std::uint32_t>(settings.argon2.memoryKiB, 8, kMaxArgon2MemoryKiB),
                    std::clamp<std::uint32_t>(settings.argon2.passes, 1, kMaxArgon2Passes)},
      queue_(settings) {
  for (std::string* bytes : {&standInSalt_, &standInHash_})
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes->data()), static_cast<int>(bytes->size()));
}

LoginCheck::~LoginCheck() = default;

LoginCheck::Pass LoginCheck::admit(CheckLane lane, std::string_view empNo,
                                   std::string_view sourceAddress) {
  CheckTicket ticket{lane, common::sourcePrefix(sourceAddress), std::string(empNo), false};
  if (queue_.enter(ticket) != QueueVerdict::kQueued) return nullptr;
  return Pass(new CheckTicket(std::move(ticket)), [this](const CheckTicket* entered) {
    queue_.leave(*entered);
    delete entered;
  });
}

void LoginCheck::check(Pass pass, LoginAttempt attempt, LoginDone done) {
  auto work = std::make_shared<Work>();
  work->pass = std::move(pass);
  work->attempt = std::move(attempt);
  common::wipe(attempt.password);
  const std::string prefix = common::sourcePrefix(work->attempt.sourceAddress);
  work->keys = failureKeys(work->attempt.empNo, prefix);
  work->now = clock_();
  work->done = std::move(done);

  vpnproto::Result<CheckStart> started =
      store_.beginCheck(work->attempt.empNo, work->keys, work->now);
  if (!started) {
    common::wipe(work->attempt.password);
    LoginResult failed = verdictOnly(LoginVerdict::kFailed);
    failed.error = started.error().text;
    return finish(*work, std::move(failed));
  }
  work->start = std::move(*started);
  const CheckStart& start = work->start;
  const seconds wait = std::max(waitFor(settings_.perEmployee, start.numberFromSource, work->now),
                                waitFor(settings_.perSource, start.source, work->now));
  if (wait > seconds(0)) {
    common::wipe(work->attempt.password);
    LoginResult throttled = verdictOnly(LoginVerdict::kThrottled);
    throttled.wait = wait;
    return end(work, std::move(throttled));
  }
  const bool suspect = start.numberFromSource.count > 0 || start.source.count > 0 ||
                       start.number.count > 0 ||
                       networkFailed(work->attempt.sourceAddress, work->now);
  CheckTicket ticket = *work->pass;
  ticket.suspect = suspect;
  // A check pushed out of the queue later ends on the thread of the check
  // that took its place: a store-pool thread too.
  const QueueVerdict admitted = queue_.tryPost(std::move(ticket), [this, work](bool run) {
    if (run) return hash(work);
    common::wipe(work->attempt.password);
    end(work, verdictOnly(LoginVerdict::kBusy));
  });
  if (admitted != QueueVerdict::kQueued) {
    common::wipe(work->attempt.password);
    end(work, verdictOnly(LoginVerdict::kBusy));
  }
}

namespace {

// The key of the network an address belongs to (IPv4 /24, IPv6 /48), or
// the text itself when it is no address.
std::string networkOf(std::string_view address) {
  return common::networkPrefix(address).value_or(std::string(address));
}

}  // namespace

bool LoginCheck::networkFailed(std::string_view address, WallTime now) {
  std::lock_guard lock(networksMutex_);
  const auto found = failedNetworks_.find(networkOf(address));
  return found != failedNetworks_.end() &&
         now - std::min(found->second, now) < settings_.failedNetworkWindow;
}

void LoginCheck::noteNetworkFailure(std::string_view address, WallTime now) {
  std::lock_guard lock(networksMutex_);
  if (failedNetworks_.size() >= settings_.maxFailedNetworks) {
    std::erase_if(failedNetworks_, [&](const auto& network) {
      return now - std::min(network.second, now) >= settings_.failedNetworkWindow;
    });
    // Still full: the oldest memory goes rather than the newest failure.
    if (failedNetworks_.size() >= settings_.maxFailedNetworks) failedNetworks_.clear();
  }
  failedNetworks_[networkOf(address)] = now;
}

void LoginCheck::noteAccounts(const std::vector<StoredAccount>& accounts) {
  for (const StoredAccount& account : accounts) {
    const vpnproto::Result<PasswordHash> stored = parsePasswordHash(account.passwordHash);
    if (stored) raiseBudget(*stored);
  }
}

std::uint64_t LoginCheck::checksOf(std::optional<PasswordScheme> scheme) const {
  return checks_[scheme ? static_cast<std::size_t>(*scheme) + 1 : 0];
}

// From now on no number answers faster than an account of this cost.
void LoginCheck::raiseBudget(const PasswordHash& stored) {
  if (stored.scheme == PasswordScheme::kArgon2id) {
    std::lock_guard lock(argon2Mutex_);
    if (hashWork(stored) > hashWork(argon2Budget_)) argon2Budget_ = stored.argon2;
    return;
  }
  std::uint32_t budget = budget_.load();
  while (stored.iterations > budget && !budget_.compare_exchange_weak(budget, stored.iterations)) {
  }
}

std::optional<PasswordHash> LoginCheck::standIn(PasswordScheme scheme, std::uint64_t spent) {
  PasswordHash standIn;
  standIn.scheme = scheme;
  if (scheme == PasswordScheme::kPbkdf2Sha256) {
    const std::uint32_t budget = budget_.load();
    if (spent >= budget) return std::nullopt;
    standIn.iterations = static_cast<std::uint32_t>(budget - spent);
    standIn.salt = standInSalt_;
    standIn.hash = standInHash_;
    return standIn;
  }
  Argon2Cost budget;
  {
    std::lock_guard lock(argon2Mutex_);
    budget = argon2Budget_;
  }
  const std::uint64_t left = hashWork(budget) - std::min(spent, hashWork(budget));
  if (left == 0) return std::nullopt;
  // What is left, as the budget's passes over as much memory as it takes
  // (at least Argon2id's least), so that the whole costs about the budget.
  if (spent > 0) {
    budget.memoryKiB = std::max<std::uint32_t>(
        static_cast<std::uint32_t>((left + budget.passes - 1) / budget.passes), 8);
  }
  standIn.argon2 = budget;
  standIn.encoded = argon2idText(budget, standInSalt_, standInHash_);
  return standIn;
}

// On a hashing thread: the hashing alone, then the end on the store pool.
void LoginCheck::hash(const std::shared_ptr<Work>& work) {
  std::string& password = work->attempt.password;
  common::WipeOnExit wipe(password);
  const std::optional<StoredAccount>& account = work->start.account;
  const PasswordScheme scheme = work->start.newHashes;
  std::optional<PasswordHash> stored;
  if (account) {
    vpnproto::Result<PasswordHash> parsed = parsePasswordHash(account->passwordHash);
    if (parsed) stored = std::move(*parsed);
  }
  ++checks_[stored ? static_cast<std::size_t>(stored->scheme) + 1 : 0];
  bool matches = false;
  std::uint64_t spent = 0;
  if (stored) {
    matches = matcher_(*stored, password);
    raiseBudget(*stored);
    // A hash of the other scheme is not topped up: its work does not count
    // in this one's unit.
    spent =
        stored->scheme == scheme ? hashWork(*stored) : std::numeric_limits<std::uint64_t>::max();
  }
  if (const std::optional<PasswordHash> topUp = standIn(scheme, spent)) matcher_(*topUp, password);
  if (matches && !account->disabled && scheme == PasswordScheme::kArgon2id &&
      needsRehash(*stored, settings_.argon2)) {
    // Not rehashed, the password still works: the next admission tries again.
    vpnproto::Result<PasswordHash> replacement = hashPassword(password, settings_.argon2);
    if (replacement) work->rehash = formatPasswordHash(*replacement);
  }
  common::wipe(password);

  LoginResult result;
  if (matches) {
    result.verdict = account->disabled ? LoginVerdict::kDisabled : LoginVerdict::kAdmitted;
    result.empNo = account->empNo;
    result.name = account->name;
    result.department = account->department;
  } else {
    result.verdict = LoginVerdict::kRefused;
  }
  // The failure counted up front stays counted when the store pool has no
  // room to take it back: the employee hears "busy" and tries again.
  const bool queued = storePool_.tryPost([this, work, result] { end(work, result); });
  if (!queued) finish(*work, verdictOnly(LoginVerdict::kBusy));
}

// On a store-pool thread: what the verdict changes in the store, in one
// round trip, then the answer.
void LoginCheck::end(const std::shared_ptr<Work>& work, LoginResult result) {
  const CheckStart& start = work->start;
  const FailureKeys& keys = work->keys;
  CheckEnd change;
  auto takeBack = [&](const std::string& key, const Failures& before) {
    change.takeBack.push_back({key, std::min(before.last, work->now)});
  };
  switch (result.verdict) {
    case LoginVerdict::kAdmitted:
      takeBack(keys.source, start.source);
      change.clear = {keys.numberFromSource, keys.number};
      if (work->rehash) {
        change.rehash = CheckEnd::Rehash{start.account->empNo, start.account->passwordHash,
                                         *work->rehash, PasswordScheme::kArgon2id};
      }
      break;
    case LoginVerdict::kThrottled:
    case LoginVerdict::kBusy:
      takeBack(keys.numberFromSource, start.numberFromSource);
      takeBack(keys.source, start.source);
      takeBack(keys.number, start.number);
      break;
    case LoginVerdict::kRefused:
    case LoginVerdict::kDisabled:
      noteNetworkFailure(work->attempt.sourceAddress, work->now);
      break;
    case LoginVerdict::kFailed:
      break;
  }
  if (work->attempt.recordId) {
    const RecordedVerdict recorded = recordedVerdict(result.verdict);
    change.recordId = work->attempt.recordId;
    change.outcome = recorded.outcome;
    change.reason = recorded.reason;
    change.empNo = work->attempt.empNo;
  }
  if (result.verdict == LoginVerdict::kAdmitted && work->attempt.admits) {
    const WallTime now = clock_();
    change.grant = AdmissionGrant{work->attempt.admits->address, start.account->empNo, now,
                                  now + work->attempt.admits->lifetime};
  }
  if (!change.takeBack.empty() || !change.clear.empty() || change.recordId) {
    vpnproto::Result<CheckEnded> ended = store_.endCheck(change);
    // Once more when it fails: the store replaces a lost connection. What
    // still fails is said on its log line, and an admission whose record
    // could not say so is not given: no one is admitted unrecorded.
    if (!ended) ended = store_.endCheck(change);
    if (!ended) {
      result.error = "the outcome was not stored: " + ended.error().text;
      if (result.verdict == LoginVerdict::kAdmitted) result.verdict = LoginVerdict::kFailed;
    } else {
      result.recordMarked = ended->recordMarked;
      rehashes_ += ended->rehashed ? 1 : 0;
      result.admission = ended->granted;
      if (change.grant && !ended->granted) result.verdict = LoginVerdict::kDisabled;
    }
  }
  finish(*work, std::move(result));
}

}  // namespace vpnservice
