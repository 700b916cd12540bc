// Secrets in memory: wipe overwrites a secret's bytes with zeros in a way the
// compiler may not drop, and SecretBuffer collects secret bytes without
// leaving copies behind when it grows, wiping them when it ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common {

void wipe(std::string& secret);
void wipe(void* bytes, std::size_t count);

// Wipes a text when it goes out of scope, whichever way that happens.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& secret) : secret_(secret) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(secret_); }

 private:
  std::string& secret_;
};

class SecretBuffer {
 public:
  SecretBuffer() = default;
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer();

  void push_back(char byte);
  // Drops the last byte, if there is one; or the last count bytes, or as
  // many as there are. Dropped bytes are overwritten.
  void pop_back();
  void pop_back(std::size_t count);
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {bytes_.data(), size_}; }
  // Overwrites every byte held, and forgets them.
  void clear();

 private:
  // The vector never reallocates on its own: growth goes through push_back,
  // which wipes the old storage.
  std::vector<char> bytes_;
  std::size_t size_ = 0;
};

}  // namespace common
