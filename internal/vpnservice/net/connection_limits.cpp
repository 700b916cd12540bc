#include "internal/vpnservice/net/connection_limits.h"

namespace vpnservice {

bool ConnectionLimits::take(const std::string& source) {
  std::lock_guard lock(mutex_);
  if (total_ >= maxTotal_) return false;
  std::size_t& count = bySource_[source];
  if (count >= maxPerSource_) {
    if (count == 0) bySource_.erase(source);
    return false;
  }
  ++count;
  ++total_;
  return true;
}

void ConnectionLimits::give(const std::string& source) {
  std::lock_guard lock(mutex_);
  const auto found = bySource_.find(source);
  if (found == bySource_.end()) return;
  --total_;
  if (--found->second == 0) bySource_.erase(found);
}

}  // namespace vpnservice
