#include "internal/common/file_bytes.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace common {

namespace {

// "cannot read <path>: <the system's reason>". The streams leave the reason
// in errno; when one does not, the fallback stands for it.
vpnproto::Result<std::string> cannotRead(const std::string& path, int code, std::string fallback) {
  return vpnproto::fail("cannot read " + path + ": " +
                        (code != 0 ? std::generic_category().message(code) : fallback));
}

}  // namespace

vpnproto::Result<std::string> readFileBytes(const std::string& path, std::size_t limit) {
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  // A directory opens as a stream on some systems and reads as empty.
  std::error_code ignored;
  if (std::filesystem::is_directory(file, ignored)) {
    return cannotRead(path, static_cast<int>(std::errc::is_a_directory), "");
  }
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return cannotRead(path, errno, "cannot open the file");
  std::string bytes;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > limit) {
      return vpnproto::fail("cannot read " + path + ": larger than " + std::to_string(limit) +
                            " bytes");
    }
  }
  if (in.bad()) return cannotRead(path, errno, "read error");
  return bytes;
}

}  // namespace common
