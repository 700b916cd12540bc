#include "tests/support/network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/common/system_error.h"

namespace {

vpnproto::Status writeFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return vpnproto::Error{common::systemError(std::string("open ") + path, errno)};
  const ssize_t written = write(fd, text.data(), text.size());
  const int error = errno;
  close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    return vpnproto::Error{common::systemError(std::string("write ") + path, error)};
  }
  return std::nullopt;
}

}  // namespace

vpnproto::Status enterNetworkNamespace() {
  // Root keeps the machine's own CAP_NET_ADMIN, as the gate's unit has it:
  // libnftables needs it to raise its socket's buffer beyond the default for
  // a transaction of thousands of elements.
  if (geteuid() == 0 && unshare(CLONE_NEWNET) == 0) return std::nullopt;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return vpnproto::Error{common::systemError("unshare", errno)};
  }
  // A process without privileges outside may map only its own ids, and its
  // group only once it has given up setgroups().
  if (auto error = writeFile("/proc/self/setgroups", "deny")) return error;
  if (auto error = writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")) {
    return error;
  }
  return writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}
