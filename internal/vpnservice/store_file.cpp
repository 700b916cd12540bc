/*
 * Reads the database file's mode with stat and turns any permission bit of group or others into an
 * error text that names the mode and the remedy.
 */
#include "internal/vpnservice/store_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "internal/vpnclient/system_error.h"

namespace vpnservice {

vpnproto::Status checkStorePrivate(const std::string& database) {
  struct stat info {};
  if (::stat(database.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return vpnproto::Error{vpnclient::systemError("stat " + database, errno)};
  }
  const unsigned mode = info.st_mode & 07777;
  // 0640 & 077 leaves 040 and is refused; 0600 leaves 0.
  if ((mode & 077) == 0) return std::nullopt;
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode);
  return vpnproto::Error{database + " may be read or written by other users (mode " + octal +
                         "); make it private: chmod 600 " + database};
}

}  // namespace vpnservice
