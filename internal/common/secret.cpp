/*
 * Overwrites secret bytes before their storage is freed or forgotten, with both wipe overloads
 * ending in OPENSSL_cleanse.
 */
#include "internal/common/secret.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace common {

void wipe(void* bytes, std::size_t count) {
  if (count > 0) OPENSSL_cleanse(bytes, count);
}

void wipe(std::string& secret) {
  // The whole capacity: bytes of an earlier, longer value may still be there.
  secret.resize(secret.capacity());
  wipe(secret.data(), secret.size());
  secret.clear();
}

// The size is zeroed along with the move, so the source's view never claims bytes its vector gave
// away.
SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

// Clears first, since the vector's move would free the old storage with the secret still in it.
SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecretBuffer::~SecretBuffer() { clear(); }

void SecretBuffer::push_back(char byte) {
  if (size_ == bytes_.size()) {
    // Capacity goes 0, 64, 128, 256; copying by hand keeps the old block reachable for wiping
    // before it is freed.
    std::vector<char> larger(std::max<std::size_t>(64, bytes_.size() * 2));
    std::copy_n(bytes_.data(), size_, larger.data());
    wipe(bytes_.data(), bytes_.size());
    bytes_.swap(larger);
  }
  bytes_[size_++] = byte;
}

void SecretBuffer::pop_back() { pop_back(1); }

void SecretBuffer::pop_back(std::size_t count) {
  // Dropping 5 of 3 bytes drops 3, so size_ cannot wrap below zero.
  count = std::min(count, size_);
  size_ -= count;
  wipe(bytes_.data() + size_, count);
}

void SecretBuffer::clear() {
  wipe(bytes_.data(), bytes_.size());
  size_ = 0;
}

}  // namespace common
