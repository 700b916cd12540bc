// How the service opens its SQLite file, one rule for every connection to
// it: to read and write, never creating the file nor opening it through a
// symbolic link, each connection used by one thread at a time, with extended
// result codes, and the schema held as untrusted (defensive: no writable
// schema, no shadow-table writes; no function run from the schema that the
// schema's writer could choose).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/vpnproto/error.h"

struct sqlite3;

namespace vpnservice {

struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
using SqliteDatabase = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens `openPath` (`path` names the file in errors); a lock another
// connection holds is waited for up to `busyTimeout`.
vpnproto::Result<SqliteDatabase> openSqliteDatabase(const std::string& path,
                                                    const std::string& openPath,
                                                    std::chrono::milliseconds busyTimeout);

}  // namespace vpnservice
