// LoginCheck answers whether an employee number and a password belong to an
// enabled account, for the access API's "login" and the records page's
// sign-in alike, so that both share one set of accounts, one throttle and
// one hashing pool.
//
// Only store-pool threads touch the store and hashing threads only hash. A
// check is first admitted (admit(): the hashing queue's shares per source,
// number and lane, counted in memory on the network thread, so that a flood
// is refused before it costs the store anything), then called on a
// store-pool thread, and takes three steps, the first and the last a store
// round trip each:
//   1. beginCheck (one transaction): the account, and three failure counters
//      as they were, each then counted one failure up front, so that checks
//      running at once cannot slip past the count:
//        the number from this source's prefix  ("pair:<prefix>\n<number>")
//        this source's prefix, for any number  ("ip:<prefix>")
//        the number, from any source            ("emp:<number>")
//      (a prefix is common::sourcePrefix: IPv4 exact, IPv6 by /64).
//      The check is refused unheard (kThrottled) when the number from this
//      source is past LoginSettings::perEmployee, or this source is past
//      perSource: past a rule's free failures, the next try is heard only a
//      wait after the last failure, the wait doubling with each further
//      failure up to a longest wait. The number's failures from other
//      sources never refuse a check: a source that has not failed always has
//      its password heard. They only slow it: a check whose number or source
//      has failures counted, or whose network (IPv4 /24, IPv6 /48) had a
//      check fail within LoginSettings::failedNetworkWindow, waits behind
//      those that have none.
//   2. Hashing on a HashingQueue (hashing_queue.h), which shares its threads
//      between logins and page sign-ins, sources and numbers; a check it
//      does not take is kBusy. Every check costs the same work whatever the
//      number, in the scheme the store writes new hashes in (beginCheck
//      reads it): an account of that scheme its own hash topped up with a
//      stand-in hash to the scheme's work budget, an unknown number the
//      whole budget on the stand-in. Each scheme's budget starts at the
//      settings' cost and rises to the costliest hash of it met. An account
//      of the other scheme costs its own hash: while a store moves from
//      PBKDF2 to Argon2id, a number whose hash is still PBKDF2 answers
//      slower than the others. A wrong password and an unknown number get
//      one answer. An admitted password whose hash is PBKDF2, or Argon2id
//      cheaper than the settings' cost, is hashed again in Argon2id while
//      the store writes Argon2id.
//   3. endCheck (one transaction, back on the store pool): an admission takes
//      its failure back from the source's count and forgets the number's
//      counts (from this source and from all); a check not heard (throttled,
//      busy) takes back all three; a refusal keeps them. With the record of
//      an access login, the same transaction gives it the outcome, with a
//      new hash, the account takes it unless its hash changed meanwhile, and
//      an admitted access login's address is admitted (store.h's
//      admissions) for its lifetime from then, so that no admitted record
//      lacks its admission.
// A last failure dated ahead of now (the clock set back) counts as now, and
// is written back as now, so no wait outlasts its length.
// The password is wiped once hashed, or at once when it is not heard.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/common/ip_address.h"
#include "internal/common/work_pool.h"
#include "internal/vpnservice/access/hashing_queue.h"
#include "internal/vpnservice/access/password_hash.h"
#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

enum class LoginVerdict {
  kAdmitted,   // an enabled account, the right password
  kRefused,    // an unknown number or a wrong password: one answer for both
  kDisabled,   // the right password for a disabled account
  kThrottled,  // not heard: too many failures; `wait` says for how long
  kBusy,    // not heard: no room in the hashing queue, or the source's or number's share is taken
  kFailed,  // the store failed; `error` says how
};

struct LoginResult {
  LoginVerdict verdict = LoginVerdict::kFailed;
  // The account's public fields, with kAdmitted and kDisabled.
  std::string empNo;
  std::string name;
  std::string department;
  std::chrono::seconds wait{0};  // with kThrottled: until the next try is heard
  // With kFailed, why; with any other verdict, why the check's end (the
  // record's outcome, the counters' changes) was not stored.
  std::string error;
  // With a record to mark: false when the record was gone or had an outcome.
  bool recordMarked = true;
  // With kAdmitted of a check that admits an address: the admission granted
  // or renewed. An account disabled or removed while it was checked gets
  // none, and kDisabled.
  std::optional<StoredAdmission> admission;
};

using LoginDone = std::function<void(LoginResult)>;

// How a password is checked against a stored hash: passwordMatches in the
// program; tests count the calls and the work through it.
using PasswordMatcher = std::function<bool(const PasswordHash&, std::string_view)>;

// What the record of an access login keeps of a verdict.
struct RecordedVerdict {
  Outcome outcome = Outcome::kRefused;
  std::string_view reason;
};
RecordedVerdict recordedVerdict(LoginVerdict verdict);

// The HTTP status that answers a verdict, a login's and a sign-in's alike:
// 200, 401 (refused), 403 (disabled), 429, 503 (busy) or 500 (failed).
int verdictStatus(LoginVerdict verdict);

// The address an access login admits when it succeeds, and for how long.
struct AdmissionAsked {
  common::IpAddress address;
  std::chrono::seconds lifetime{0};
};

// A check: who asks, with what, the record (of an access login's hello)
// that takes the outcome, and the admission a success grants (an access
// login's; a page sign-in admits nothing).
struct LoginAttempt {
  CheckLane lane = CheckLane::kAccess;
  std::string empNo;
  std::string password;
  std::string sourceAddress;
  std::optional<std::int64_t> recordId;
  std::optional<AdmissionAsked> admits;
};

class LoginCheck {
 public:
  // The store pool does the check's store work and must outlive the check's
  // answers.
  LoginCheck(Store& store, common::WorkPool& storePool, LoginSettings settings,
             Clock clock = systemClock(), PasswordMatcher matcher = passwordMatches);
  // Waits for the checks being hashed; each still calls its `done`.
  ~LoginCheck();
  LoginCheck(const LoginCheck&) = delete;
  LoginCheck& operator=(const LoginCheck&) = delete;

  // A check's place among the hashing shares (HashingQueue::enter), held
  // from before its first store work until it is answered.
  using Pass = std::shared_ptr<const CheckTicket>;
  // On any thread (the network's, before the store is asked): a place for a
  // check of the number from the address in the lane, or null when that
  // source's, number's or lane's share is taken: the answer is then kBusy,
  // and nothing was spent on it.
  Pass admit(CheckLane lane, std::string_view empNo, std::string_view sourceAddress);

  // Called on a store-pool thread with the attempt's pass. Checks the
  // attempt and calls done exactly once, on a store-pool thread, or on the
  // caller's thread when the answer comes before hashing; kBusy when the
  // store pool has no room for the end.
  void check(Pass pass, LoginAttempt attempt, LoginDone done);

  struct Work;

  // Checks waiting for a hashing thread now.
  std::size_t queuedChecks() { return queue_.waiting(); }

  // Raises the work budgets to the costliest of the accounts, as their
  // first checks would: called with the stored accounts at start, so that
  // an unknown number answers no faster than a known one from the first
  // check.
  void noteAccounts(const std::vector<StoredAccount>& accounts);

  // Checks hashed so far, by the scheme of the account's stored hash
  // (nullopt: no such account, or a damaged hash), and the new hashes
  // stored; for the metrics.
  std::uint64_t checksOf(std::optional<PasswordScheme> scheme) const;
  std::uint64_t rehashes() const { return rehashes_; }

 private:
  void hash(const std::shared_ptr<Work>& work);
  void raiseBudget(const PasswordHash& stored);
  // The stand-in that brings a check of the scheme from `spent` up to its
  // budget, or none when nothing is left.
  std::optional<PasswordHash> standIn(PasswordScheme scheme, std::uint64_t spent);
  void end(const std::shared_ptr<Work>& work, LoginResult result);

  Store& store_;
  common::WorkPool& storePool_;
  const LoginSettings settings_;
  const Clock clock_;
  const PasswordMatcher matcher_;
  // Whether a check failed from the address's network within the window;
  // notes a failure.
  bool networkFailed(std::string_view address, WallTime now);
  void noteNetworkFailure(std::string_view address, WallTime now);

  std::string standInSalt_;  // random: no password matches a stand-in
  std::string standInHash_;
  std::mutex networksMutex_;
  std::unordered_map<std::string, WallTime> failedNetworks_;  // the last failure of each
  std::atomic<std::uint32_t> budget_;                         // PBKDF2 iterations
  std::mutex argon2Mutex_;
  Argon2Cost argon2Budget_;
  std::atomic<std::uint64_t> checks_[3] = {0, 0, 0};  // none, pbkdf2-sha256, argon2id
  std::atomic<std::uint64_t> rehashes_ = 0;
  HashingQueue queue_;  // last: its threads end before the members they use
};

}  // namespace vpnservice
