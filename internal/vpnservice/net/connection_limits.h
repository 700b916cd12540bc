// ConnectionLimits counts a listener's open connections, in all and per
// source address, and refuses one that would cross either cap. Safe to use
// from several threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vpnservice {

class ConnectionLimits {
 public:
  ConnectionLimits(std::size_t maxTotal, std::size_t maxPerSource)
      : maxTotal_(maxTotal), maxPerSource_(maxPerSource) {}

  // Counts a new connection from the source; false, counting nothing, when
  // it would cross a cap.
  bool take(const std::string& source);
  // Ends the count of a connection that take() admitted.
  void give(const std::string& source);

 private:
  const std::size_t maxTotal_;
  const std::size_t maxPerSource_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> bySource_;
};

}  // namespace vpnservice
