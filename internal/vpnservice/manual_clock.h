// ManualClock is a pair of clocks for tests, wall and steady, that move only
// when told to: advance() moves both, setWall() only the wall clock, as when
// an administrator sets the system time.
#pragma once

#include <memory>

#include "internal/vpnservice/clock.h"

namespace vpnservice {

class ManualClock {
 public:
  Clock clock() const {
    return [now = now_] { return *now; };
  }
  SteadyClock steadyClock() const {
    return [steady = steady_] { return *steady; };
  }
  void advance(std::chrono::system_clock::duration by) {
    *now_ += by;
    *steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
  }
  void setWall(WallTime wall) { *now_ = wall; }

 private:
  std::shared_ptr<WallTime> now_ = std::make_shared<WallTime>(std::chrono::system_clock::now());
  std::shared_ptr<SteadyTime> steady_ =
      std::make_shared<SteadyTime>(std::chrono::steady_clock::now());
};

}  // namespace vpnservice
