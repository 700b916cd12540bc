// ManualClock is a Clock for tests that moves only when told to.
#pragma once

#include <memory>

#include "internal/vpnservice/clock.h"

namespace vpnservice {

class ManualClock {
 public:
  Clock clock() const {
    return [now = now_] { return *now; };
  }
  void advance(std::chrono::system_clock::duration by) { *now_ += by; }

 private:
  std::shared_ptr<TimePoint> now_ = std::make_shared<TimePoint>(std::chrono::system_clock::now());
};

}  // namespace vpnservice
