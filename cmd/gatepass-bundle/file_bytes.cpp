/*
 * Reads a file whole into a string, in blocks of 64 KiB, and gives up once the content exceeds the
 * limit.
 */
#include "cmd/gatepass-bundle/file_bytes.h"

#include <filesystem>
#include <fstream>

namespace gatepasstools {

vpnproto::Result<std::string> readFileBytes(const std::string& path, std::size_t limit) {
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  std::ifstream in(file, std::ios::binary);
  if (!in) return vpnproto::fail("cannot read " + path);
  std::string bytes;
  char buffer[1 << 16];
  // The last, short block makes read fail while gcount still holds its size; without that second
  // test the file's tail would be lost.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > limit) {
      return vpnproto::fail("cannot read " + path + ": larger than " + std::to_string(limit) +
                            " bytes");
    }
  }
  if (in.bad()) return vpnproto::fail("cannot read " + path);
  return bytes;
}

}  // namespace gatepasstools
