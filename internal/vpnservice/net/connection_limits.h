// ConnectionLimits counts a listener's open connections, in all and per
// source, and refuses one that would cross either cap. A source is an
// address's prefix (common::sourcePrefix): an IPv4 address, an IPv6 /64, so
// one host cannot take every connection by writing from the many addresses
// of its /64. A load balancer's connection counts in all only until its
// PROXY header names the client, and then against that client's share: the
// balancer, which carries everyone's connections, has no share of its own.
// Safe to use from several threads.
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

  // Counts a new connection from the address; false, counting nothing, when
  // it would cross a cap.
  bool take(const std::string& address);
  // Ends the count of a connection that take() admitted, or that
  // takeTotal() and then takeShare() with this address admitted.
  void give(const std::string& address);

  // Counts a new connection in all only; false, counting nothing, at the cap.
  bool takeTotal();
  // Ends the count of a connection that takeTotal() admitted alone.
  void giveTotal();
  // Counts a connection that takeTotal() admitted against the address's
  // share too; false, counting nothing more, when it would cross that cap.
  bool takeShare(const std::string& address);

 private:
  bool takeShareLocked(const std::string& source);

  const std::size_t maxTotal_;
  const std::size_t maxPerSource_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> bySource_;  // by prefix
};

}  // namespace vpnservice
