#include "internal/vpnservice/store/sqlite_connection.h"

#include <sqlite3.h>

namespace vpnservice {

void StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// --- the connection

SqliteConnection::SqliteConnection(std::string path, SqliteDatabase db)
    : path_(std::move(path)), db_(std::move(db)) {}

std::string SqliteConnection::error() const { return path_ + ": " + sqlite3_errmsg(db_.get()); }

vpnproto::Result<sqlite3_stmt*> SqliteConnection::prepared(std::string_view sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second.get();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return vpnproto::fail(error());
  }
  statements_.emplace(std::string(sql), StatementPtr(statement));
  return statement;
}

vpnproto::Status SqliteConnection::exec(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    return vpnproto::Error{error()};
  return std::nullopt;
}

// --- statements

SqliteStatement::SqliteStatement(SqliteConnection& connection, std::string_view sql)
    : connection_(connection) {
  auto prepared = connection.prepared(sql);
  if (prepared)
    statement_ = *prepared;
  else
    error_ = prepared.error();
}

SqliteStatement::~SqliteStatement() {
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

SqliteStatement& SqliteStatement::text(std::string_view value) {
  return bound(statement_ ? sqlite3_bind_text64(statement_, ++parameter_, value.data(),
                                                value.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                          : SQLITE_OK);
}

SqliteStatement& SqliteStatement::blob(std::string_view value) {
  return bound(statement_ ? sqlite3_bind_blob64(statement_, ++parameter_, value.data(),
                                                value.size(), SQLITE_TRANSIENT)
                          : SQLITE_OK);
}

SqliteStatement& SqliteStatement::integer(std::int64_t value) {
  return bound(statement_ ? sqlite3_bind_int64(statement_, ++parameter_, value) : SQLITE_OK);
}

vpnproto::Result<bool> SqliteStatement::next() {
  if (error_) return std::unexpected(*error_);
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  return vpnproto::fail(connection_.error());
}

vpnproto::Status SqliteStatement::run() {
  for (;;) {
    auto row = next();
    if (!row) return row.error();
    if (!*row) return std::nullopt;
  }
}

std::int64_t SqliteStatement::changes() const { return sqlite3_changes64(connection_.db()); }

std::int64_t SqliteStatement::integerAt(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::textAt(int column) const {
  const void* bytes = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
               : std::string();
}

SqliteStatement& SqliteStatement::bound(int result) {
  if (result != SQLITE_OK && !error_) error_ = vpnproto::Error{connection_.error()};
  return *this;
}

// --- transactions

SqliteTransaction::~SqliteTransaction() {
  if (begun_ && !committed_ && !sqlite3_get_autocommit(connection_.db()))
    SqliteStatement(connection_, "ROLLBACK").run();
}

vpnproto::Status SqliteTransaction::begin() {
  vpnproto::Status status = SqliteStatement(connection_, "BEGIN IMMEDIATE").run();
  begun_ = !status;
  return status;
}

vpnproto::Status SqliteTransaction::commit() {
  vpnproto::Status status = SqliteStatement(connection_, "COMMIT").run();
  committed_ = !status;
  return status;
}

}  // namespace vpnservice
