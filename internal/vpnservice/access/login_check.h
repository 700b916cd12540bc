// LoginCheck answers whether an employee number and a password belong to an
// enabled account, for the access API's "login" and the records page's
// sign-in alike, so that both share one set of accounts, one throttle and
// one hashing pool.
//
// A check goes: throttle, then hashing on the pool, then the account.
//   1. Throttle: failed logins are counted in the store per employee number
//      ("emp:<number>") and per source ("ip:<address>"; an IPv6 source
//      counts by its /64). Past a rule's free failures, a key is heard again
//      only after a wait that doubles with each further failure, up to a
//      longest wait. A throttled check is answered at once, on the caller's
//      thread, before any hashing; it is not counted as another failure.
//   2. Queue: the hashing runs on a HashingQueue (hashing_queue.h), which
//      shares its threads between the access logins and the page's sign-ins
//      and between sources and numbers; a check it does not take is answered
//      kBusy at once. A check whose number or source has failures counted
//      waits behind those that have none.
//   3. Account: every check costs the same PBKDF2 work whatever the number:
//      an account's own iterations topped up with a stand-in hash to the
//      work budget, an unknown number the whole budget on the stand-in. The
//      budget rises to the largest iteration count the check has met, so an
//      account hashed more slowly than the budget raises every later check
//      to its cost. A wrong password and an unknown number get one answer.
//      A failure is counted against both keys; an admission clears the
//      number's count (not the source's).
// The password is wiped once hashed, or at once when it is not heard.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/vpnservice/access/hashing_queue.h"
#include "internal/vpnservice/access/password_hash.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/clock.h"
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
  std::string error;             // with kFailed
};

using LoginDone = std::function<void(LoginResult)>;

// How a password is checked against a stored hash: passwordMatches in the
// program; tests count the calls and the iterations through it.
using PasswordMatcher = std::function<bool(const PasswordHash&, std::string_view)>;

// The throttle key of a source address: "ip:" and its source prefix
// (common::sourcePrefix: an IPv6 address cut to its /64).
std::string sourceThrottleKey(std::string_view address);

class LoginCheck {
 public:
  LoginCheck(Store& store, LoginSettings settings, Clock clock = systemClock(),
             PasswordMatcher matcher = passwordMatches);
  // Waits for the checks on the pool; each still calls its `done`.
  ~LoginCheck();
  LoginCheck(const LoginCheck&) = delete;
  LoginCheck& operator=(const LoginCheck&) = delete;

  // Checks the number and password and calls done exactly once: on the
  // caller's thread when the answer is kThrottled, kBusy or a store failure
  // found before hashing, else on a pool thread.
  void check(CheckLane lane, std::string empNo, std::string password, std::string sourceAddress,
             LoginDone done);

 private:
  struct Work;
  void hash(Work& work);

  Store& store_;
  const LoginSettings settings_;
  const Clock clock_;
  const PasswordMatcher matcher_;
  PasswordHash standIn_;  // random: no password matches it
  std::atomic<std::uint32_t> budget_;
  HashingQueue queue_;  // last: its threads end before the members they use
};

}  // namespace vpnservice
