// ChallengeStore hands out the challenges that tie a "login" to the "hello"
// before it. A challenge is 24 random bytes in Base64 (32 characters); it is
// good for one use and for five minutes after it was issued. At most
// kMaxLive challenges are held: beyond that the oldest go first, so a flood
// of "hello" requests cannot grow the store without end. Safe to use from
// several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/clock.h"

namespace vpnservice {

class ChallengeStore {
 public:
  static constexpr std::chrono::minutes kLifetime{5};
  static constexpr std::size_t kMaxLive = 10000;

  explicit ChallengeStore(Clock clock);

  // A fresh challenge. Fails only when the system has no randomness to give.
  vpnproto::Result<std::string> issue();

  // True when the challenge was issued, has not expired and was not redeemed
  // before; it cannot be redeemed again either way.
  bool redeem(std::string_view challenge);

 private:
  void dropExpired(TimePoint now);

  Clock clock_;
  std::mutex mutex_;
  std::deque<std::pair<TimePoint, std::string>> issued_;  // oldest first
  std::set<std::string, std::less<>> live_;               // not yet redeemed
};

}  // namespace vpnservice
