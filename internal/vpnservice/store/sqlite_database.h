// How the service opens its SQLite file. The file is checked first, once
// for the store (checkDatabaseFile): created 0600 when missing, refused when
// it is a symbolic link, not a regular file, or open to others. Then one
// rule for every connection to it: to read and write (or, for a reader
// such as the gate, to read only), never creating the file nor opening it
// through a symbolic link, each connection used by one
// thread at a time, with extended result codes, and the schema held as
// untrusted (defensive: no writable schema, no shadow-table writes; no
// function run from the schema that the schema's writer could choose).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/vpnproto/error.h"

struct sqlite3;

namespace vpnservice {

// The database file as SQLite opens it: the file's own name in the real
// path of its directory, so that links on the way to the directory are
// followed (systemd's StateDirectory= is reached through one) while no link
// stands in the path SQLite opens, and a file put in the checked file's
// place as a link is refused by SQLite itself.
struct DatabaseFile {
  std::string openPath;
  bool created = false;  // by this open, so a failed open removes it
};

// Creates the file 0600 when missing, and refuses one that is a symbolic
// link, not a regular file, or open to others. `readOnly`: only reads the
// file, and a missing one is an error.
vpnproto::Result<DatabaseFile> checkDatabaseFile(const std::string& path, bool readOnly = false);

// Removes what a failed open made: the file it created, and SQLite's files
// beside it.
void removeCreated(const DatabaseFile& file);

struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
using SqliteDatabase = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens `openPath` (`path` names the file in errors), to read and write or
// to read only; a lock another connection holds is waited for up to
// `busyTimeout`.
vpnproto::Result<SqliteDatabase> openSqliteDatabase(const std::string& path,
                                                    const std::string& openPath,
                                                    std::chrono::milliseconds busyTimeout,
                                                    bool readOnly = false);

}  // namespace vpnservice
