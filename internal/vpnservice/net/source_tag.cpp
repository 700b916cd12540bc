/*
 * Makes tags from addresses with a key that is replaced when the clock's hour changes. keyHour_
 * tells which hour key_ belongs to, with -1 for no key, and mutex_ guards the two together.
 */
#include "internal/vpnservice/net/source_tag.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "internal/common/secret.h"

namespace vpnservice {

SourceTag::~SourceTag() { common::wipe(key_.data(), key_.size()); }

void SourceTag::forgetPastKey(std::chrono::system_clock::time_point now) {
  const auto hour = std::chrono::floor<std::chrono::hours>(now.time_since_epoch());
  std::lock_guard lock(mutex_);
  if (hour == keyHour_) return;
  common::wipe(key_.data(), key_.size());
  keyHour_ = std::chrono::hours{-1};
}

bool SourceTag::holdsKey() {
  std::lock_guard lock(mutex_);
  return keyHour_ != std::chrono::hours{-1};
}

std::string SourceTag::tag(std::string_view address, std::chrono::system_clock::time_point now) {
  const auto hour = std::chrono::floor<std::chrono::hours>(now.time_since_epoch());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  {
    std::lock_guard lock(mutex_);
    // Any other hour draws a new key, an earlier one too: after a tag in hour 490001, a call for
    // hour 490000 does not get the old key back.
    if (hour != keyHour_) {
      // Without fresh randomness no tag is made: a guessable key would
      // let the addresses be recovered.
      if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
        common::wipe(key_.data(), key_.size());
        // Marks the key as absent, so the next call tries to draw one again instead of using the
        // wiped bytes.
        keyHour_ = std::chrono::hours{-1};
        return "-";
      }
      keyHour_ = hour;
    }
    // Computed under the lock, so that another thread cannot wipe or redraw the key midway.
    if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
             reinterpret_cast<const unsigned char*>(address.data()), address.size(), digest,
             &length) == nullptr) {
      return "-";
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}

}  // namespace vpnservice
