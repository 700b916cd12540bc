#include "internal/vpnservice/store/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>

#include "internal/common/secret.h"
#include "internal/common/system_error.h"
#include "internal/vpnservice/store/record_bounds.h"
#include "internal/vpnservice/store/schema_migration.h"
#include "internal/vpnservice/store/sqlite_database.h"
#include "internal/vpnservice/store/store_rows.h"
#include "internal/vpnservice/store/store_values.h"

namespace vpnservice {

namespace {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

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
// link, not a regular file, or open to others.
vpnproto::Result<DatabaseFile> checkDatabaseFile(const std::string& path) {
  if (path.empty()) return vpnproto::fail("no database file named");
  DatabaseFile file;
  file.created = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    file.created = false;
    fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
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

// Removes what a failed open made: the file it created, and SQLite's files
// beside it.
void removeCreated(const DatabaseFile& file) {
  if (!file.created) return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    ::unlink((file.openPath + suffix).c_str());
}

}  // namespace

// The one connection, its prepared statements, and the path its errors name.
class SqliteStore::Connection {
 public:
  Connection(std::string path, SqliteDatabase db) : path_(std::move(path)), db_(std::move(db)) {}

  sqlite3* db() const { return db_.get(); }
  std::string error() const { return path_ + ": " + sqlite3_errmsg(db_.get()); }

  // The statement for a text, prepared the first time it is asked for.
  vpnproto::Result<sqlite3_stmt*> prepared(std::string_view sql) {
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

  // Runs constant statements that take no parameters.
  vpnproto::Status exec(const char* sql) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      return vpnproto::Error{error()};
    return std::nullopt;
  }

 private:
  std::string path_;
  SqliteDatabase db_;
  std::map<std::string, StatementPtr, std::less<>> statements_;
};

namespace {

// One use of a prepared statement: parameters bound in order, rows read, and
// the statement reset for its next use when this ends. An error in preparing
// or binding is kept and reported by next() or run().
class Statement {
 public:
  Statement(SqliteStore::Connection& connection, std::string_view sql) : connection_(connection) {
    auto prepared = connection.prepared(sql);
    if (prepared)
      statement_ = *prepared;
    else
      error_ = prepared.error();
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    if (statement_ == nullptr) return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

  Statement& text(std::string_view value) {
    return bound(statement_ ? sqlite3_bind_text64(statement_, ++parameter_, value.data(),
                                                  value.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                            : SQLITE_OK);
  }
  Statement& blob(std::string_view value) {
    return bound(statement_ ? sqlite3_bind_blob64(statement_, ++parameter_, value.data(),
                                                  value.size(), SQLITE_TRANSIENT)
                            : SQLITE_OK);
  }
  Statement& integer(std::int64_t value) {
    return bound(statement_ ? sqlite3_bind_int64(statement_, ++parameter_, value) : SQLITE_OK);
  }

  // True with a row to read, false at the end.
  vpnproto::Result<bool> next() {
    if (error_) return std::unexpected(*error_);
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    return vpnproto::fail(connection_.error());
  }

  // Runs the statement to its end.
  vpnproto::Status run() {
    for (;;) {
      auto row = next();
      if (!row) return row.error();
      if (!*row) return std::nullopt;
    }
  }

  // The rows the statement changed, without those its triggers changed.
  std::int64_t changes() const { return sqlite3_changes64(connection_.db()); }

  std::int64_t integerAt(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string textAt(int column) const {
    const void* bytes = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
                 : std::string();
  }

 private:
  Statement& bound(int result) {
    if (result != SQLITE_OK && !error_) error_ = vpnproto::Error{connection_.error()};
    return *this;
  }

  SqliteStore::Connection& connection_;
  sqlite3_stmt* statement_ = nullptr;
  vpnproto::Status error_;
  int parameter_ = 0;
};

// A write transaction: BEGIN IMMEDIATE takes the file's write lock at once,
// so two writers wait for each other instead of failing halfway. Rolled back
// unless committed.
class Transaction {
 public:
  explicit Transaction(SqliteStore::Connection& connection) : connection_(connection) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (begun_ && !committed_ && !sqlite3_get_autocommit(connection_.db()))
      Statement(connection_, "ROLLBACK").run();
  }

  vpnproto::Status begin() {
    vpnproto::Status status = Statement(connection_, "BEGIN IMMEDIATE").run();
    begun_ = !status;
    return status;
  }
  vpnproto::Status commit() {
    vpnproto::Status status = Statement(connection_, "COMMIT").run();
    committed_ = !status;
    return status;
  }

 private:
  SqliteStore::Connection& connection_;
  bool begun_ = false;
  bool committed_ = false;
};

// The current row of a statement.
class StatementRow final : public RowValues {
 public:
  explicit StatementRow(const Statement& statement) : statement_(statement) {}
  std::string text(int column) const override { return statement_.textAt(column); }
  std::int64_t integer(int column) const override { return statement_.integerAt(column); }
  bool boolean(int column) const override { return statement_.integerAt(column) != 0; }

 private:
  const Statement& statement_;
};

std::string selectFrom(std::string_view columns, std::string_view rest) {
  return "SELECT " + std::string(columns) + " FROM " + std::string(rest);
}

vpnproto::Result<std::vector<AccessRecord>> recordsOfQuery(Statement& query) {
  std::vector<AccessRecord> records;
  for (;;) {
    auto row = query.next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return records;
    auto record = recordFrom(StatementRow(query));
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
}

// The migration runner's statements on the one connection.
class SqliteSchema final : public SchemaTarget {
 public:
  explicit SqliteSchema(SqliteStore::Connection& connection) : connection_(connection) {}

  vpnproto::Status createVersionTable() override {
    return connection_.exec(
        "CREATE TABLE IF NOT EXISTS schema_version ("
        "version INTEGER PRIMARY KEY, applied_us INTEGER NOT NULL) STRICT");
  }
  vpnproto::Result<std::int64_t> version() override {
    Statement current(connection_, "SELECT coalesce(max(version), 0) FROM schema_version");
    auto row = current.next();
    if (!row) return std::unexpected(row.error());
    return current.integerAt(0);
  }
  vpnproto::Status apply(const Migration& step) override {
    if (vpnproto::Status status = connection_.exec(std::string(step.sql).c_str())) return status;
    Statement done(connection_, "INSERT INTO schema_version (version, applied_us) VALUES (?, ?)");
    return done.integer(step.version).integer(toMicros(std::chrono::system_clock::now())).run();
  }

 private:
  SqliteStore::Connection& connection_;
};

// The bounds algorithm's statements on the one connection, run as they
// are asked for; a database on the machine costs no round trips.
class SqliteRecords final : public RecordTable {
 public:
  explicit SqliteRecords(SqliteStore::Connection& connection) : connection_(connection) {}

  void insert(const RecordRow& row) override {
    if (error_) return;
    Statement insert(connection_, "INSERT INTO records (" + std::string(kRecordInsertColumns) +
                                      ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                      "RETURNING id");
    insert.integer(toMicros(row.stored.time)).text(row.prefix).integer(row.bytes);
    for (std::string_view text : recordTexts(row.stored)) insert.text(text);
    collect(insert, written_.inserted);
  }
  void trimPrefix(std::string_view prefix, std::int64_t bound, std::int64_t slack,
                  std::int64_t most) override {
    if (error_) return;
    Statement held(connection_, "SELECT bytes FROM record_prefixes WHERE source_prefix = ?");
    const std::int64_t bytes = bytesIn(held.text(prefix));
    if (bytes > bound) trimOldest(prefix, bytes - bound, slack, most);
  }
  void trimToTotal(std::string_view prefix, std::int64_t bound, std::int64_t most) override {
    if (error_) return;
    Statement held(connection_, "SELECT bytes FROM record_totals");
    const std::int64_t total = bytesIn(held);
    if (total > bound) trimOldest(prefix, total - bound, 0, most);
  }
  vpnproto::Result<Written> write() override {
    if (error_) return std::unexpected(*error_);
    return std::move(written_);
  }

 private:
  // Deletes the fewest of the prefix's oldest records (of its `most` oldest)
  // that hold `excess` bytes, and the next that fit whole in `slack`.
  void trimOldest(std::string_view prefix, std::int64_t excess, std::int64_t slack,
                  std::int64_t most) {
    Statement trim(connection_,
                   "DELETE FROM records WHERE id IN (SELECT id FROM (SELECT id, bytes, sum(bytes) "
                   "OVER (ORDER BY time_us, id) - bytes AS before FROM (SELECT id, time_us, bytes "
                   "FROM records WHERE source_prefix = ?1 ORDER BY time_us, id LIMIT ?2)) "
                   "WHERE before < ?3 OR before + bytes <= ?3 + ?4) RETURNING id");
    trim.text(prefix).integer(most).integer(excess).integer(slack);
    collect(trim, written_.deleted);
  }
  // The bytes a totals query finds, 0 for none.
  std::int64_t bytesIn(Statement& query) {
    auto row = query.next();
    if (!row) error_ = row.error();
    return row && *row ? query.integerAt(0) : 0;
  }
  void collect(Statement& statement, std::vector<std::int64_t>& ids) {
    for (;;) {
      auto row = statement.next();
      if (!row) error_ = row.error();
      if (!row || !*row) return;
      ids.push_back(statement.integerAt(0));
    }
  }

  SqliteStore::Connection& connection_;
  Written written_;
  vpnproto::Status error_;
};

}  // namespace

vpnproto::Result<std::unique_ptr<SqliteStore>> SqliteStore::open(const std::string& path,
                                                                 const StoreSettings& settings,
                                                                 StoreUse use) {
  const vpnproto::Result<DatabaseFile> file = checkDatabaseFile(path);
  if (!file) return std::unexpected(file.error());
  vpnproto::Result<std::unique_ptr<Connection>> connection =
      connect(path, file->openPath, settings, use);
  if (!connection) {
    removeCreated(*file);
    return std::unexpected(connection.error());
  }
  std::unique_ptr<SqliteCheckpointer> checkpointer;
  if (use == StoreUse::kService) {
    vpnproto::Result<std::unique_ptr<SqliteCheckpointer>> started =
        SqliteCheckpointer::start(path, file->openPath);
    if (!started) {
      connection->reset();
      removeCreated(*file);
      return std::unexpected(started.error());
    }
    checkpointer = std::move(*started);
    checkpointer->watch((*connection)->db());
  }
  return std::unique_ptr<SqliteStore>(
      new SqliteStore(std::move(checkpointer), std::move(*connection)));
}

vpnproto::Result<std::unique_ptr<SqliteStore::Connection>> SqliteStore::connect(
    const std::string& path, const std::string& openPath, const StoreSettings& settings,
    StoreUse use) {
  vpnproto::Result<SqliteDatabase> db =
      openSqliteDatabase(path, openPath, settings.sqliteBusyTimeout);
  if (!db) return std::unexpected(db.error());
  auto connection = std::make_unique<Connection>(path, std::move(*db));
  // In WAL mode NORMAL syncs at checkpoints, not at every commit: a crash of
  // the service loses nothing, a power cut at most the last commits, and a
  // "hello" does not wait for the disk. An administrator's change is synced
  // before the command says it is done.
  const char* pragmas =
      use == StoreUse::kAdministration
          ? "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA secure_delete = ON;"
          : "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA secure_delete = ON;";
  if (vpnproto::Status status = connection->exec(pragmas)) return std::unexpected(*status);
  return connection;
}

SqliteStore::SqliteStore(std::unique_ptr<SqliteCheckpointer> checkpointer,
                         std::unique_ptr<Connection> connection)
    : checkpointer_(std::move(checkpointer)), connection_(std::move(connection)) {}

SqliteStore::~SqliteStore() { common::wipe(challengeKey_); }

vpnproto::Status SqliteStore::migrate() {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  SqliteSchema schema(c);
  if (vpnproto::Status status = migrateSchema(schema, sqliteMigrations())) return status;
  return transaction.commit();
}

// --- accounts

vpnproto::Result<std::optional<StoredAccount>> SqliteStore::findAccount(std::string_view empNo) {
  std::lock_guard lock(mutex_);
  Statement query(*connection_, selectFrom(kAccountColumns, "accounts WHERE emp_no = ?"));
  query.text(empNo);
  auto row = query.next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  return accountFrom(StatementRow(query));
}

vpnproto::Result<std::vector<StoredAccount>> SqliteStore::listAccounts() {
  std::lock_guard lock(mutex_);
  Statement query(*connection_, selectFrom(kAccountColumns, "accounts ORDER BY emp_no"));
  std::vector<StoredAccount> accounts;
  for (;;) {
    auto row = query.next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return accounts;
    accounts.push_back(accountFrom(StatementRow(query)));
  }
}

vpnproto::Status SqliteStore::addAccount(const StoredAccount& account) {
  if (vpnproto::Status status = checkAccountText(account)) return status;
  std::lock_guard lock(mutex_);
  Statement insert(*connection_,
                   "INSERT INTO accounts (emp_no, name, department, password_hash, disabled) "
                   "VALUES (?, ?, ?, ?, ?) ON CONFLICT (emp_no) DO NOTHING");
  insert.text(account.empNo)
      .text(account.name)
      .text(account.department)
      .text(account.passwordHash)
      .integer(account.disabled ? 1 : 0);
  if (vpnproto::Status status = insert.run()) return status;
  if (insert.changes() == 0) return accountExists(account.empNo);
  return std::nullopt;
}

vpnproto::Status SqliteStore::removeAccount(std::string_view empNo) {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  Statement remove(c, "DELETE FROM accounts WHERE emp_no = ?");
  if (vpnproto::Status status = remove.text(empNo).run()) return status;
  if (remove.changes() == 0) return noAccount(empNo);
  Statement end(c, "DELETE FROM sessions WHERE emp_no = ?");
  if (vpnproto::Status status = end.text(empNo).run()) return status;
  return transaction.commit();
}

vpnproto::Status SqliteStore::setPasswordHash(std::string_view empNo,
                                              std::string_view passwordHash) {
  if (vpnproto::Status status = checkAccountText(passwordHash)) return status;
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  Statement update(c, "UPDATE accounts SET password_hash = ? WHERE emp_no = ?");
  if (vpnproto::Status status = update.text(passwordHash).text(empNo).run()) return status;
  if (update.changes() == 0) return noAccount(empNo);
  Statement end(c, "DELETE FROM sessions WHERE emp_no = ?");
  if (vpnproto::Status status = end.text(empNo).run()) return status;
  return transaction.commit();
}

vpnproto::Status SqliteStore::setDisabled(std::string_view empNo, bool disabled) {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  Statement update(c, "UPDATE accounts SET disabled = ? WHERE emp_no = ?");
  if (vpnproto::Status status = update.integer(disabled ? 1 : 0).text(empNo).run()) return status;
  if (update.changes() == 0) return noAccount(empNo);
  if (disabled) {
    Statement end(c, "DELETE FROM sessions WHERE emp_no = ?");
    if (vpnproto::Status status = end.text(empNo).run()) return status;
  }
  return transaction.commit();
}

// --- challenges

vpnproto::Result<std::string> SqliteStore::challengeKey() {
  std::lock_guard lock(mutex_);
  if (!challengeKey_.empty()) return challengeKey_;
  Connection& c = *connection_;
  {
    auto made = newChallengeKey();
    if (!made) return std::unexpected(made.error());
    common::WipeOnExit wipeMade(*made);
    // The first instance to store its key wins; every other reads that one.
    Statement insert(c,
                     "INSERT INTO settings (name, value) VALUES ('challenge_key', ?) "
                     "ON CONFLICT (name) DO NOTHING");
    if (vpnproto::Status status = insert.blob(*made).run()) return std::unexpected(*status);
  }
  Statement query(c, "SELECT value FROM settings WHERE name = 'challenge_key'");
  auto row = query.next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return vpnproto::fail("the challenge key was not stored");
  challengeKey_ = query.textAt(0);
  if (vpnproto::Status status = checkChallengeKey(challengeKey_)) return std::unexpected(*status);
  return challengeKey_;
}

vpnproto::Result<bool> SqliteStore::useChallenge(std::string_view id, WallTime expires) {
  std::lock_guard lock(mutex_);
  Statement insert(*connection_,
                   "INSERT INTO used_challenges (id, expires_us) VALUES (?, ?) "
                   "ON CONFLICT (id) DO NOTHING");
  insert.blob(id).integer(toMicros(expires));
  if (vpnproto::Status status = insert.run()) return std::unexpected(*status);
  return insert.changes() == 1;
}

// --- login checks

vpnproto::Result<CheckStart> SqliteStore::beginCheck(std::string_view empNo,
                                                     const FailureKeys& keys, WallTime now) {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return std::unexpected(*status);
  CheckStart start;
  {
    Statement query(c, selectFrom(kAccountColumns, "accounts WHERE emp_no = ?"));
    query.text(empNo);
    auto row = query.next();
    if (!row) return std::unexpected(row.error());
    if (*row) start.account = accountFrom(StatementRow(query));
  }
  for (const CountedFailure& counter : failuresToCount(keys, start)) {
    // The newest failure is this one: a last failure dated ahead of now
    // (the clock was set back) is brought back to now.
    Statement count(c,
                    "INSERT INTO failures (key, count, last_us, previous_last_us) "
                    "VALUES (?, 1, ?, 0) ON CONFLICT (key) DO UPDATE SET count = count + 1, "
                    "previous_last_us = last_us, last_us = excluded.last_us "
                    "RETURNING count - 1, previous_last_us");
    count.blob(*counter.key).integer(toMicros(now));
    auto row = count.next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return vpnproto::fail("the failure was not counted");
    *counter.before = failuresBefore(count.integerAt(0), count.integerAt(1));
    if (vpnproto::Status status = count.run()) return std::unexpected(*status);
  }
  if (vpnproto::Status status = transaction.commit()) return std::unexpected(*status);
  return start;
}

vpnproto::Result<bool> SqliteStore::endCheck(const CheckEnd& end) {
  if (end.recordId && end.outcome == Outcome::kNoLogin) return vpnproto::fail("no outcome to set");
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return std::unexpected(*status);
  for (const FailureChange& change : failureChanges(end)) {
    if (change.last) {
      Statement less(c, "UPDATE failures SET count = count - 1, last_us = ? WHERE key = ?");
      if (vpnproto::Status status = less.integer(toMicros(*change.last)).blob(change.key).run())
        return std::unexpected(*status);
      Statement gone(c, "DELETE FROM failures WHERE key = ? AND count <= 0");
      if (vpnproto::Status status = gone.blob(change.key).run()) return std::unexpected(*status);
    } else {
      Statement gone(c, "DELETE FROM failures WHERE key = ?");
      if (vpnproto::Status status = gone.blob(change.key).run()) return std::unexpected(*status);
    }
  }
  bool taken = true;
  if (end.recordId) {
    Statement update(c,
                     "UPDATE records SET outcome = ?, reason = ?, emp_no = ? "
                     "WHERE id = ? AND outcome = 'none'");
    update.text(outcomeName(end.outcome))
        .text(recordText(end.reason, kMaxRecordNoteBytes))
        .text(recordText(end.empNo, kMaxRecordNoteBytes))
        .integer(*end.recordId);
    if (vpnproto::Status status = update.run()) return std::unexpected(*status);
    taken = update.changes() == 1;
  }
  if (vpnproto::Status status = transaction.commit()) return std::unexpected(*status);
  return taken;
}

vpnproto::Result<std::int64_t> SqliteStore::clearFailuresOfNumber(std::string_view empNo) {
  const FailureKeys keys = failureKeys(empNo, "");
  const std::string suffix = "\n" + std::string(empNo);
  std::lock_guard lock(mutex_);
  Statement gone(*connection_,
                 "DELETE FROM failures WHERE key = ? OR (substr(key, 1, 5) = CAST('pair:' AS BLOB) "
                 "AND length(key) > length(?) AND substr(key, -length(?)) = ?)");
  gone.blob(keys.number).blob(suffix).blob(suffix).blob(suffix);
  if (vpnproto::Status status = gone.run()) return std::unexpected(*status);
  return gone.changes();
}

vpnproto::Result<std::int64_t> SqliteStore::clearFailuresOfSource(std::string_view sourcePrefix) {
  const FailureKeys keys = failureKeys("", sourcePrefix);  // pair: "pair:<prefix>\n"
  std::lock_guard lock(mutex_);
  Statement gone(*connection_,
                 "DELETE FROM failures WHERE key = ? OR substr(key, 1, length(?)) = ?");
  gone.blob(keys.source).blob(keys.numberFromSource).blob(keys.numberFromSource);
  if (vpnproto::Status status = gone.run()) return std::unexpected(*status);
  return gone.changes();
}

// --- sessions

vpnproto::Status SqliteStore::addSession(std::string_view tokenHash, const Session& session) {
  if (vpnproto::Status status = checkSessionText(session)) return status;
  std::lock_guard lock(mutex_);
  Statement insert(*connection_,
                   "INSERT INTO sessions (token_hash, emp_no, expires_us) VALUES (?, ?, ?)");
  return insert.blob(tokenHash).text(session.empNo).integer(toMicros(session.expires)).run();
}

vpnproto::Result<std::optional<Session>> SqliteStore::findSession(std::string_view tokenHash) {
  std::lock_guard lock(mutex_);
  Statement query(*connection_, "SELECT emp_no, expires_us FROM sessions WHERE token_hash = ?");
  query.blob(tokenHash);
  auto row = query.next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  return Session{query.textAt(0), fromMicros(query.integerAt(1))};
}

vpnproto::Status SqliteStore::removeSession(std::string_view tokenHash) {
  std::lock_guard lock(mutex_);
  return Statement(*connection_, "DELETE FROM sessions WHERE token_hash = ?").blob(tokenHash).run();
}

// --- records

std::vector<vpnproto::Result<std::int64_t>> SqliteStore::addRecords(
    std::span<const AccessRecord* const> records, const RecordLimits& limits) {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return failedBatch(records.size(), *status);
  SqliteRecords table(c);
  std::vector<vpnproto::Result<std::int64_t>> results = writeBoundedRecords(table, records, limits);
  if (vpnproto::Status status = transaction.commit()) return failedBatch(records.size(), *status);
  return results;
}

vpnproto::Result<std::vector<AccessRecord>> SqliteStore::recordsSince(WallTime since) {
  std::lock_guard lock(mutex_);
  Statement query(*connection_,
                  selectFrom(kRecordColumns, "records WHERE time_us >= ? ORDER BY time_us, id"));
  query.integer(toMicros(since));
  return recordsOfQuery(query);
}

vpnproto::Result<std::vector<AccessRecord>> SqliteStore::recordsOf(std::string_view empNo,
                                                                   WallTime since) {
  std::lock_guard lock(mutex_);
  Statement query(
      *connection_,
      selectFrom(kRecordColumns, "records WHERE emp_no = ? AND time_us >= ? ORDER BY time_us, id"));
  query.text(recordText(empNo, kMaxRecordNoteBytes)).integer(toMicros(since));
  return recordsOfQuery(query);
}

vpnproto::Status SqliteStore::expire(WallTime recordsBefore, WallTime recordsAfter, WallTime now) {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  {
    Transaction transaction(c);
    if (vpnproto::Status status = transaction.begin()) return status;
    const std::int64_t before = toMicros(recordsBefore);
    const std::int64_t until = toMicros(now);
    if (vpnproto::Status status =
            Statement(c, "DELETE FROM records WHERE time_us < ? OR time_us > ?")
                .integer(before)
                .integer(toMicros(recordsAfter))
                .run())
      return status;
    if (vpnproto::Status status =
            Statement(c, "DELETE FROM failures WHERE last_us < ?").integer(before).run())
      return status;
    if (vpnproto::Status status =
            Statement(c, "DELETE FROM used_challenges WHERE expires_us < ?").integer(until).run())
      return status;
    if (vpnproto::Status status =
            Statement(c, "DELETE FROM sessions WHERE expires_us < ?").integer(until).run())
      return status;
    if (vpnproto::Status status = transaction.commit()) return status;
  }
  // Secure deletion zeroed the deleted rows in the pages now in the log;
  // moving them into the file and emptying the log leaves no older copy in
  // either. Another process reading for longer than the busy timeout only
  // puts this off to the next expiry.
  const int result =
      sqlite3_wal_checkpoint_v2(c.db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (result != SQLITE_OK && result != SQLITE_BUSY && result != SQLITE_LOCKED)
    return vpnproto::Error{c.error()};
  return std::nullopt;
}

vpnproto::Result<std::int64_t> SqliteStore::countRecords() {
  std::lock_guard lock(mutex_);
  // Under the write lock, which every hello's record needs: a writer that
  // holds the file shows here.
  Transaction transaction(*connection_);
  if (vpnproto::Status status = transaction.begin()) return std::unexpected(*status);
  Statement query(*connection_, "SELECT count(*) FROM records");
  auto row = query.next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return vpnproto::fail("the records were not counted");
  return query.integerAt(0);
}

}  // namespace vpnservice
