#include "internal/common/file_bytes.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "internal/common/secret.h"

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
  // The file may hold a private key: the stream reads into no buffer of its
  // own, the text has room for the whole file before the first byte, so it
  // never moves and leaves a copy behind, and the read buffer is wiped.
  errno = 0;
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(file, std::ios::binary);
  if (!in) return cannotRead(path, errno, "cannot open the file");
  std::string bytes;
  const std::uintmax_t size = std::filesystem::file_size(file, ignored);
  if (!ignored) bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)) + 1);
  constexpr std::size_t kChunk = 1 << 16;
  char buffer[kChunk];
  struct WipeBuffer {
    char* bytes;
    ~WipeBuffer() { wipe(bytes, kChunk); }
  } wipeBuffer{buffer};
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > limit) {
      wipe(bytes);
      return vpnproto::fail("cannot read " + path + ": larger than " + std::to_string(limit) +
                            " bytes");
    }
  }
  if (in.bad()) {
    wipe(bytes);
    return cannotRead(path, errno, "read error");
  }
  return bytes;
}

}  // namespace common
