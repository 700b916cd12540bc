// SourceBuckets limits how often each source may do something cheap for it
// and costly for the service (a hello, which stores a record; a login with a
// bad challenge, which stores one too): a token bucket per source prefix
// (common::sourcePrefix: IPv4 exact, IPv6 by /64) that holds `burst` tokens
// and refills `perSecond` tokens a second. A client that makes one hello per
// run never meets it; a flood from one prefix is held to the refill rate.
//
// Buckets live in memory on the steady clock, so a wall clock set back or
// forward changes nothing. A bucket that has refilled is forgotten once
// `maxSources` are tracked; when that many are still in use, a new source
// is let through untracked rather than refused, so that many sources at once
// never lock out one that has done nothing.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/vpnservice/clock.h"

namespace vpnservice {

class SourceBuckets {
 public:
  SourceBuckets(std::size_t burst, double perSecond, std::size_t maxSources);

  // Takes a token from the address's bucket at `now`; false when it is empty.
  bool take(std::string_view address, SteadyTime now);

 private:
  struct Bucket {
    double tokens = 0;
    SteadyTime at;  // when `tokens` was worked out
  };
  double tokensAt(const Bucket& bucket, SteadyTime now) const;

  const double burst_;
  const double perSecond_;
  const std::size_t maxSources_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace vpnservice
