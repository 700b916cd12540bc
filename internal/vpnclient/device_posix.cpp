// The device facts on Linux and macOS: the host name, the effective user's
// password-database entry and the kernel's uname, all read through system
// calls: no shell, no program looked up on PATH.

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

#include "internal/common/system_error.h"
#include "internal/vpnclient/device.h"

namespace vpnclient {

std::string_view operatingSystemName() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "linux";
#endif
}

vpnproto::Result<std::string> hostName() {
  char name[256 + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0)
    return vpnproto::fail(common::systemError("gethostname", errno));
  return std::string(name);
}

vpnproto::Result<UserAccount> currentUser() {
  const uid_t uid = geteuid();
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  struct passwd entry {};
  struct passwd* found = nullptr;
  for (;;) {
    const int code = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (code == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (code != 0) return vpnproto::fail(common::systemError("getpwuid_r", code));
    if (found == nullptr)
      return vpnproto::fail("getpwuid_r: no entry for user " + std::to_string(uid));
    break;
  }
  UserAccount account;
  account.AccountName = entry.pw_name != nullptr ? entry.pw_name : "";
  // The display name is the first of the comma-separated GECOS fields.
  const std::string_view gecos = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
  account.DisplayName = gecos.substr(0, gecos.find(','));
  account.UserID = std::to_string(entry.pw_uid);
  account.GroupID = std::to_string(entry.pw_gid);
  return account;
}

// The kernel's name, release, version and machine on one line, as
// "uname -srvm" prints them.
std::string systemVersion() {
  struct utsname names {};
  if (uname(&names) != 0) return "";
  std::string line = names.sysname;
  for (const char* field : {names.release, names.version, names.machine}) {
    line += ' ';
    line += field;
  }
  return line;
}

}  // namespace vpnclient
