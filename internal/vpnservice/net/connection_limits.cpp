#include "internal/vpnservice/net/connection_limits.h"

#include "internal/common/ip_address.h"

namespace vpnservice {

bool ConnectionLimits::take(const std::string& address) {
  const std::string source = common::sourcePrefix(address);
  std::lock_guard lock(mutex_);
  if (total_ >= maxTotal_ || !takeShareLocked(source)) return false;
  ++total_;
  return true;
}

bool ConnectionLimits::takeTotal() {
  std::lock_guard lock(mutex_);
  if (total_ >= maxTotal_) return false;
  ++total_;
  return true;
}

void ConnectionLimits::giveTotal() {
  std::lock_guard lock(mutex_);
  if (total_ > 0) --total_;
}

bool ConnectionLimits::takeShare(const std::string& address) {
  const std::string source = common::sourcePrefix(address);
  std::lock_guard lock(mutex_);
  return takeShareLocked(source);
}

bool ConnectionLimits::takeShareLocked(const std::string& source) {
  std::size_t& count = bySource_[source];
  if (count >= maxPerSource_) {
    if (count == 0) bySource_.erase(source);
    return false;
  }
  ++count;
  return true;
}

void ConnectionLimits::give(const std::string& address) {
  const std::string source = common::sourcePrefix(address);
  std::lock_guard lock(mutex_);
  const auto found = bySource_.find(source);
  // An unknown source changes nothing, so total_ cannot drop below zero here.
  if (found == bySource_.end()) return;
  --total_;
  if (--found->second == 0) bySource_.erase(found);
}

}  // namespace vpnservice
