// SourceTag stands for a source address in log lines. It is an HMAC-SHA256
// of the address under a key that is drawn at random for each hour of the
// clock and lives only in this process's memory: lines of one hour with the
// same tag came from the same address, which is what reading a flood needs,
// and once the hour is over the key is wiped, so no tag can be turned back
// into its address by anyone, not even by trying every IPv4 address. The log
// can then be kept as long as its owner likes without keeping an address
// longer than an hour.
#pragma once

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace vpnservice {

class SourceTag {
 public:
  SourceTag() = default;
  ~SourceTag();
  SourceTag(const SourceTag&) = delete;
  SourceTag& operator=(const SourceTag&) = delete;

  // Sixteen lower-case hex digits (the first 64 bits of the HMAC), under the
  // key of the hour of now.
  std::string tag(std::string_view address,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

  // Wipes the key when its hour is not the hour of now. Called on a timer at
  // each hour, so that a key does not outlive its hour in a quiet night that
  // asks for no tag.
  void forgetPastKey(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  // Whether a key is held (for tests).
  bool holdsKey();

 private:
  std::mutex mutex_;
  std::array<unsigned char, 32> key_{};
  std::chrono::hours keyHour_{-1};
};

}  // namespace vpnservice
