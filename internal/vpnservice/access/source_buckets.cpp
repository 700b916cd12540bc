/*
 * Rations calls per source prefix with token buckets that no timer refills: take() first works out
 * what a bucket has earned since its last use, then spends from it. One mutex covers lookup,
 * clearing and spending.
 */
#include "internal/vpnservice/access/source_buckets.h"

#include <algorithm>
#include <iterator>

#include "internal/common/ip_address.h"

namespace vpnservice {

SourceBuckets::SourceBuckets(std::size_t burst, double perSecond, std::size_t maxSources)
    : burst_(static_cast<double>(std::max<std::size_t>(burst, 1))),
      perSecond_(std::max(perSecond, 0.0)),
      maxSources_(std::max<std::size_t>(maxSources, 1)) {}

double SourceBuckets::tokensAt(const Bucket& bucket, SteadyTime now) const {
  const double seconds = std::chrono::duration<double>(now - bucket.at).count();
  // With a burst of 10 and 2 tokens a second, 3 tokens become 6 after 1.5 seconds. A now before
  // bucket.at earns nothing.
  return std::min(burst_, bucket.tokens + std::max(seconds, 0.0) * perSecond_);
}

bool SourceBuckets::take(std::string_view address, SteadyTime now) {
  const std::string source = common::sourcePrefix(address);
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(source);
  if (found == buckets_.end()) {
    if (buckets_.size() >= maxSources_) {
      // A full bucket equals a new one, so forgetting it loses nothing.
      std::erase_if(buckets_,
                    [&](const auto& entry) { return tokensAt(entry.second, now) >= burst_; });
      if (buckets_.size() >= maxSources_) return true;
    }
    found = buckets_.emplace(source, Bucket{burst_, now}).first;
  }
  Bucket& bucket = found->second;
  bucket.tokens = tokensAt(bucket, now);
  // Never moves back, or the same stretch of time would be refilled twice.
  bucket.at = std::max(bucket.at, now);
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

}  // namespace vpnservice
