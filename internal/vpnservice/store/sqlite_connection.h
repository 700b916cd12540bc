// SqliteConnection is the SQLite store's one connection and what its
// statements are made of, as postgres_connection.h is PostgreSQL's:
// statements prepared once per connection (by their text, the first time
// each is run on it) and bound, never text built from input; each use of a
// statement reset for the next when it ends; and write transactions that
// take the file's lock at once and roll back unless committed. Errors name
// the file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/store/sqlite_database.h"
#include "internal/vpnservice/store/store_rows.h"

struct sqlite3_stmt;

namespace vpnservice {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const;
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The one connection, its prepared statements, and the path its errors name.
class SqliteConnection {
 public:
  SqliteConnection(std::string path, SqliteDatabase db);
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* db() const { return db_.get(); }
  // The connection's last error, after the path.
  std::string error() const;

  // The statement for a text, prepared the first time it is asked for.
  vpnproto::Result<sqlite3_stmt*> prepared(std::string_view sql);

  // Runs constant statements that take no parameters.
  vpnproto::Status exec(const char* sql);

 private:
  std::string path_;
  SqliteDatabase db_;
  std::map<std::string, StatementPtr, std::less<>> statements_;
};

// One use of a prepared statement: parameters bound in order, rows read, and
// the statement reset for its next use when this ends. An error in preparing
// or binding is kept and reported by next() or run().
class SqliteStatement {
 public:
  SqliteStatement(SqliteConnection& connection, std::string_view sql);
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  SqliteStatement& text(std::string_view value);
  SqliteStatement& blob(std::string_view value);
  SqliteStatement& integer(std::int64_t value);

  // True with a row to read, false at the end.
  vpnproto::Result<bool> next();

  // Runs the statement to its end.
  vpnproto::Status run();

  // The rows the statement changed, without those its triggers changed.
  std::int64_t changes() const;

  std::int64_t integerAt(int column) const;
  std::string textAt(int column) const;

 private:
  SqliteStatement& bound(int result);

  SqliteConnection& connection_;
  sqlite3_stmt* statement_ = nullptr;
  vpnproto::Status error_;
  int parameter_ = 0;
};

// The current row of a statement, as the rows' shared mapping reads it.
class SqliteRow final : public RowValues {
 public:
  explicit SqliteRow(const SqliteStatement& statement) : statement_(statement) {}
  std::string text(int column) const override { return statement_.textAt(column); }
  std::int64_t integer(int column) const override { return statement_.integerAt(column); }
  bool boolean(int column) const override { return statement_.integerAt(column) != 0; }

 private:
  const SqliteStatement& statement_;
};

// Every row a query gives, each mapped by `from` (store_rows.h).
template <class T>
vpnproto::Result<std::vector<T>> mappedRows(SqliteStatement& query,
                                            vpnproto::Result<T> (*from)(const RowValues&)) {
  std::vector<T> mapped;
  for (;;) {
    auto row = query.next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return mapped;
    vpnproto::Result<T> one = from(SqliteRow(query));
    if (!one) return std::unexpected(one.error());
    mapped.push_back(std::move(*one));
  }
}

// A write transaction: BEGIN IMMEDIATE takes the file's write lock at once,
// so two writers wait for each other instead of failing halfway. Rolled back
// unless committed.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteConnection& connection) : connection_(connection) {}
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction();

  vpnproto::Status begin();
  vpnproto::Status commit();

 private:
  SqliteConnection& connection_;
  bool begun_ = false;
  bool committed_ = false;
};

}  // namespace vpnservice
