#include "internal/vpnservice/store/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "internal/common/system_error.h"

namespace vpnservice {

vpnproto::Result<DatabaseFile> checkDatabaseFile(const std::string& path, bool readOnly) {
  if (path.empty()) return vpnproto::fail("no database file named");
  DatabaseFile file;
  int fd = -1;
  if (readOnly) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } else {
    file.created = true;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      file.created = false;
      fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
  }
  if (fd < 0) {
    if (errno == ELOOP)
      return vpnproto::fail(path + ": is a symbolic link; name the database file itself");
    return vpnproto::fail(common::systemError("open " + path, errno));
  }
  struct stat info {};
  vpnproto::Status status;
  if (::fstat(fd, &info) != 0) {
    status = vpnproto::Error{common::systemError("stat " + path, errno)};
  } else if (!S_ISREG(info.st_mode)) {
    status = vpnproto::Error{path + ": not a regular file"};
  } else if (file.created && ::fchmod(fd, 0600) != 0) {
    status = vpnproto::Error{common::systemError("chmod " + path, errno)};
  } else if (!file.created && (info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    status = vpnproto::Error{path + ": others may read or write it (mode " + mode +
                             "), and it holds password hashes: chmod 600 it"};
  }
  ::close(fd);
  const std::filesystem::path named(path);
  const std::filesystem::path directory =
      named.has_parent_path() ? named.parent_path() : std::filesystem::path(".");
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(directory.c_str(), nullptr),
                                                   &std::free);
  if (!status && !real) status = vpnproto::Error{common::systemError("open " + path, errno)};
  file.openPath = real ? (std::filesystem::path(real.get()) / named.filename()).string() : path;
  if (status) {
    if (file.created) ::unlink(file.openPath.c_str());
    return std::unexpected(*status);
  }
  return file;
}

void removeCreated(const DatabaseFile& file) {
  if (!file.created) return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    ::unlink((file.openPath + suffix).c_str());
}

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

vpnproto::Result<SqliteDatabase> openSqliteDatabase(const std::string& path,
                                                    const std::string& openPath,
                                                    std::chrono::milliseconds busyTimeout,
                                                    bool readOnly) {
  sqlite3* raw = nullptr;
  const int result = sqlite3_open_v2(openPath.c_str(), &raw,
                                     (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                                         SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                     nullptr);
  SqliteDatabase db(raw);
  if (result != SQLITE_OK)
    return vpnproto::fail(path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result)));
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), static_cast<int>(busyTimeout.count()));
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  return db;
}

}  // namespace vpnservice
