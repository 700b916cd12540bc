#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "cmd/gatepass-bundle/new_file.h"
#include "internal/common/system_error.h"

namespace gatepasstools {

vpnproto::Status writeNewFile(const std::string& path, std::string_view bytes) {
  // O_EXCL refuses any name that exists, a dangling symbolic link too, so
  // nothing planted at the path is followed or replaced.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return vpnproto::Error{common::systemError("cannot write " + path, errno)};
  int failure = 0;
  while (!bytes.empty() && failure == 0) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failure = written < 0 ? errno : EIO;
    } else {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlink(path.c_str());
    return vpnproto::Error{common::systemError("cannot write " + path, failure)};
  }
  return std::nullopt;
}

}  // namespace gatepasstools
