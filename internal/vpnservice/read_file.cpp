/*
 * Reads a file in blocks of up to 4096 bytes until read() reports the end, so the size need not be
 * known beforehand and zero bytes are kept.
 */
#include "internal/vpnservice/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/vpnclient/system_error.h"

namespace vpnservice {

vpnproto::Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return vpnproto::fail(vpnclient::systemError("open " + path, errno));
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Saved first, because close() may change errno.
      const int code = errno;
      ::close(fd);
      return vpnproto::fail(vpnclient::systemError("read " + path, code));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

}  // namespace vpnservice
