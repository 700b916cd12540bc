/*
 * Opens a SQLite connection with fixed flags and settings and returns it in an owning pointer that
 * closes it.
 */
#include "internal/vpnservice/store/sqlite_database.h"

#include <sqlite3.h>

namespace vpnservice {

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

vpnproto::Result<SqliteDatabase> openSqliteDatabase(const std::string& path,
                                                    const std::string& openPath,
                                                    std::chrono::milliseconds busyTimeout) {
  sqlite3* raw = nullptr;
  const int result =
      sqlite3_open_v2(openPath.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Owned before the result is looked at: SQLite can hand back a handle even when opening fails,
  // and it must be closed then too. A null handle has no message of its own, so the text comes
  // from the result code.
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
