#include "internal/vpnservice/challenges.h"

#include <openssl/rand.h>

#include "internal/vpnproto/base64.h"

namespace vpnservice {

ChallengeStore::ChallengeStore(Clock clock) : clock_(std::move(clock)) {}

vpnproto::Result<std::string> ChallengeStore::issue() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    return vpnproto::fail("no random bytes for a challenge");
  std::string challenge =
      vpnproto::encodeBase64(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  const TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  dropExpired(now);
  while (issued_.size() >= kMaxLive) {
    live_.erase(issued_.front().second);
    issued_.pop_front();
  }
  issued_.emplace_back(now, challenge);
  live_.insert(challenge);
  return challenge;
}

bool ChallengeStore::redeem(std::string_view challenge) {
  const TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  dropExpired(now);
  const auto found = live_.find(challenge);
  if (found == live_.end()) return false;
  live_.erase(found);
  return true;
}

// A challenge issued kLifetime ago or earlier is no longer good. A clock set
// back leaves challenges as they are until it passes their time again.
void ChallengeStore::dropExpired(TimePoint now) {
  while (!issued_.empty() && now - issued_.front().first >= kLifetime) {
    live_.erase(issued_.front().second);
    issued_.pop_front();
  }
}

}  // namespace vpnservice
