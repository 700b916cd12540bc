// Clock is where the service reads the time: the system clock in the program,
// a hand-moved one in tests, so that expiry is tested without waiting.
#pragma once

#include <chrono>
#include <functional>

namespace vpnservice {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

inline Clock systemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace vpnservice
