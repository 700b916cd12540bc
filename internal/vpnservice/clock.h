// Clock is where the service reads the time: the system clocks in the
// program, hand-moved ones in tests, so that expiry is tested without
// waiting. The wall clock (Clock, its times WallTime) dates what people see
// and what instances compare; the steady clock (SteadyClock, its times
// SteadyTime) measures lifetimes within one process, where a wall clock set
// back or forward must not matter.
#pragma once

#include <chrono>
#include <functional>

namespace vpnservice {

using WallTime = std::chrono::system_clock::time_point;
using Clock = std::function<WallTime()>;

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyClock = std::function<SteadyTime()>;

inline Clock systemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

inline SteadyClock steadyClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace vpnservice
