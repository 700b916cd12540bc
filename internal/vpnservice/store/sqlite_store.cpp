#include "internal/vpnservice/store/sqlite_store.h"

#include <sqlite3.h>

#include "internal/common/secret.h"
#include "internal/vpnservice/messages.h"
#include "internal/vpnservice/store/record_bounds.h"
#include "internal/vpnservice/store/schema_migration.h"
#include "internal/vpnservice/store/sqlite_admissions.h"
#include "internal/vpnservice/store/sqlite_connection.h"
#include "internal/vpnservice/store/store_rows.h"
#include "internal/vpnservice/store/store_values.h"

namespace vpnservice {

namespace {

// The migration runner's statements on the one connection.
class SqliteSchema final : public SchemaTarget {
 public:
  explicit SqliteSchema(SqliteConnection& connection) : connection_(connection) {}

  vpnproto::Status createVersionTable() override {
    return connection_.exec(
        "CREATE TABLE IF NOT EXISTS schema_version ("
        "version INTEGER PRIMARY KEY, applied_us INTEGER NOT NULL) STRICT");
  }
  vpnproto::Result<std::int64_t> version() override {
    SqliteStatement current(connection_, "SELECT coalesce(max(version), 0) FROM schema_version");
    auto row = current.next();
    if (!row) return std::unexpected(row.error());
    return current.integerAt(0);
  }
  vpnproto::Status apply(const Migration& step) override {
    if (vpnproto::Status status = connection_.exec(std::string(step.sql).c_str())) return status;
    SqliteStatement done(connection_,
                         "INSERT INTO schema_version (version, applied_us) VALUES (?, ?)");
    return done.integer(step.version).integer(toMicros(std::chrono::system_clock::now())).run();
  }

 private:
  SqliteConnection& connection_;
};

// The bounds algorithm's statements on the one connection, run as they
// are asked for; a database on the machine costs no round trips.
class SqliteRecords final : public RecordTable {
 public:
  explicit SqliteRecords(SqliteConnection& connection) : connection_(connection) {}

  void insert(const RecordRow& row) override {
    if (error_) return;
    SqliteStatement insert(connection_,
                           "INSERT INTO records (" + std::string(kRecordInsertColumns) +
                               ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                               "RETURNING id");
    insert.integer(toMicros(row.stored.time)).text(row.prefix).integer(row.bytes);
    for (std::string_view text : recordTexts(row.stored)) insert.text(text);
    collect(insert, written_.inserted);
  }
  void trimPrefix(std::string_view prefix, std::int64_t bound, std::int64_t slack,
                  std::int64_t most) override {
    if (error_) return;
    SqliteStatement held(connection_, "SELECT bytes FROM record_prefixes WHERE source_prefix = ?");
    const std::int64_t bytes = bytesIn(held.text(prefix));
    if (bytes > bound) trimOldest(prefix, bytes - bound, slack, most);
  }
  void trimToTotal(std::string_view prefix, std::int64_t bound, std::int64_t most) override {
    if (error_) return;
    SqliteStatement held(connection_, "SELECT bytes FROM record_totals");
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
    SqliteStatement trim(
        connection_,
        "DELETE FROM records WHERE id IN (SELECT id FROM (SELECT id, bytes, sum(bytes) "
        "OVER (ORDER BY time_us, id) - bytes AS before FROM (SELECT id, time_us, bytes "
        "FROM records WHERE source_prefix = ?1 ORDER BY time_us, id LIMIT ?2)) "
        "WHERE before < ?3 OR before + bytes <= ?3 + ?4) RETURNING id");
    trim.text(prefix).integer(most).integer(excess).integer(slack);
    collect(trim, written_.deleted);
  }
  // The bytes a totals query finds, 0 for none.
  std::int64_t bytesIn(SqliteStatement& query) {
    auto row = query.next();
    if (!row) error_ = row.error();
    return row && *row ? query.integerAt(0) : 0;
  }
  void collect(SqliteStatement& statement, std::vector<std::int64_t>& ids) {
    for (;;) {
      auto row = statement.next();
      if (!row) error_ = row.error();
      if (!row || !*row) return;
      ids.push_back(statement.integerAt(0));
    }
  }

  SqliteConnection& connection_;
  Written written_;
  vpnproto::Status error_;
};

constexpr const char* kSetScheme =
    "UPDATE settings SET value = CAST(? AS BLOB) WHERE name = 'password_scheme'";

// A store without the setting (none should be) writes what every version
// checks.
vpnproto::Result<PasswordScheme> schemeOf(SqliteConnection& c) {
  SqliteStatement query(c, "SELECT value FROM settings WHERE name = 'password_scheme'");
  auto row = query.next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return PasswordScheme::kPbkdf2Sha256;
  const std::optional<PasswordScheme> scheme = passwordSchemeNamed(query.textAt(0));
  if (!scheme) return vpnproto::fail("the store names an unknown password scheme");
  return *scheme;
}

}  // namespace

vpnproto::Result<std::unique_ptr<SqliteStore>> SqliteStore::open(const std::string& path,
                                                                 const StoreSettings& settings,
                                                                 StoreUse use) {
  const vpnproto::Result<DatabaseFile> file = checkDatabaseFile(path, use == StoreUse::kReading);
  if (!file) return std::unexpected(file.error());
  vpnproto::Result<std::unique_ptr<SqliteConnection>> connection =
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
  return std::unique_ptr<SqliteStore>(new SqliteStore(
      std::move(checkpointer), std::move(*connection), settings.admissionPollInterval));
}

vpnproto::Result<std::unique_ptr<SqliteConnection>> SqliteStore::connect(
    const std::string& path, const std::string& openPath, const StoreSettings& settings,
    StoreUse use) {
  const bool reading = use == StoreUse::kReading;
  vpnproto::Result<SqliteDatabase> db =
      openSqliteDatabase(path, openPath, settings.sqliteBusyTimeout, reading);
  if (!db) return std::unexpected(db.error());
  auto connection = std::make_unique<SqliteConnection>(path, std::move(*db));
  // A reader finds the file in the mode its writers set.
  if (reading) return connection;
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
                         std::unique_ptr<SqliteConnection> connection,
                         std::chrono::milliseconds pollInterval)
    : checkpointer_(std::move(checkpointer)),
      connection_(std::move(connection)),
      pollInterval_(pollInterval) {}

// Once challengeKey() has run, the key stays in memory as long as the store; it is overwritten
// before that memory is released.
SqliteStore::~SqliteStore() { common::wipe(challengeKey_); }

vpnproto::Status SqliteStore::migrate() {
  std::lock_guard lock(mutex_);
  SqliteConnection& c = *connection_;
  SqliteTransaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  SqliteSchema schema(c);
  vpnproto::Result<std::int64_t> found = migrateSchema(schema, sqliteMigrations());
  if (!found) return found.error();
  if (*found == 0) {
    if (vpnproto::Status status = SqliteStatement(c, kSetScheme).text("argon2id").run())
      return status;
  }
  return transaction.commit();
}

vpnproto::Result<std::int64_t> SqliteStore::schemaVersion() {
  std::lock_guard lock(mutex_);
  SqliteStatement table(*connection_,
                        "SELECT count(*) FROM sqlite_schema WHERE name = 'schema_version'");
  auto row = table.next();
  if (!row) return std::unexpected(row.error());
  if (table.integerAt(0) == 0) return 0;
  return SqliteSchema(*connection_).version();
}

// --- the scheme of new password hashes

vpnproto::Result<PasswordScheme> SqliteStore::passwordScheme() {
  std::lock_guard lock(mutex_);
  return schemeOf(*connection_);
}

vpnproto::Status SqliteStore::setPasswordScheme(PasswordScheme scheme) {
  std::lock_guard lock(mutex_);
  return SqliteStatement(*connection_, kSetScheme).text(passwordSchemeName(scheme)).run();
}

// --- accounts

vpnproto::Result<std::optional<StoredAccount>> SqliteStore::findAccount(std::string_view empNo) {
  std::lock_guard lock(mutex_);
  SqliteStatement query(*connection_, selectFrom(kAccountColumns, "accounts WHERE emp_no = ?"));
  query.text(empNo);
  auto row = query.next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  return accountFrom(SqliteRow(query));
}

vpnproto::Result<std::vector<StoredAccount>> SqliteStore::listAccounts() {
  std::lock_guard lock(mutex_);
  SqliteStatement query(*connection_, selectFrom(kAccountColumns, "accounts ORDER BY emp_no"));
  std::vector<StoredAccount> accounts;
  for (;;) {
    auto row = query.next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return accounts;
    accounts.push_back(accountFrom(SqliteRow(query)));
  }
}

vpnproto::Status SqliteStore::addAccount(const StoredAccount& account) {
  if (vpnproto::Status status = checkAccountText(account)) return status;
  std::lock_guard lock(mutex_);
  SqliteStatement insert(*connection_,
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
  SqliteConnection& c = *connection_;
  SqliteTransaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  SqliteStatement remove(c, "DELETE FROM accounts WHERE emp_no = ?");
  if (vpnproto::Status status = remove.text(empNo).run()) return status;
  if (remove.changes() == 0) return noAccount(empNo);
  SqliteStatement end(c, "DELETE FROM sessions WHERE emp_no = ?");
  if (vpnproto::Status status = end.text(empNo).run()) return status;
  if (vpnproto::Result<std::int64_t> ended = sqliteEndAdmissions(c, disabledAdmissionsOf(empNo));
      !ended)
    return ended.error();
  return transaction.commit();
}

vpnproto::Status SqliteStore::setPasswordHash(std::string_view empNo,
                                              std::string_view passwordHash) {
  if (vpnproto::Status status = checkAccountText(passwordHash)) return status;
  std::lock_guard lock(mutex_);
  SqliteConnection& c = *connection_;
  SqliteTransaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  SqliteStatement update(c, "UPDATE accounts SET password_hash = ? WHERE emp_no = ?");
  if (vpnproto::Status status = update.text(passwordHash).text(empNo).run()) return status;
  if (update.changes() == 0) return noAccount(empNo);
  SqliteStatement end(c, "DELETE FROM sessions WHERE emp_no = ?");
  if (vpnproto::Status status = end.text(empNo).run()) return status;
  return transaction.commit();
}

vpnproto::Status SqliteStore::setDisabled(std::string_view empNo, bool disabled) {
  std::lock_guard lock(mutex_);
  SqliteConnection& c = *connection_;
  SqliteTransaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  SqliteStatement update(c, "UPDATE accounts SET disabled = ? WHERE emp_no = ?");
  if (vpnproto::Status status = update.integer(disabled ? 1 : 0).text(empNo).run()) return status;
  if (update.changes() == 0) return noAccount(empNo);
  if (disabled) {
    SqliteStatement end(c, "DELETE FROM sessions WHERE emp_no = ?");
    if (vpnproto::Status status = end.text(empNo).run()) return status;
    if (vpnproto::Result<std::int64_t> ended = sqliteEndAdmissions(c, disabledAdmissionsOf(empNo));
        !ended)
      return ended.error();
  }
  return transaction.commit();
}

// --- challenges

vpnproto::Result<std::string> SqliteStore::challengeKey() {
  std::lock_guard lock(mutex_);
  if (!challengeKey_.empty()) return challengeKey_;
  SqliteConnection& c = *connection_;
  {
    auto made = newChallengeKey();
    if (!made) return std::unexpected(made.error());
    common::WipeOnExit wipeMade(*made);
    // The first instance to store its key wins; every other reads that one.
    SqliteStatement insert(c,
                           "INSERT INTO settings (name, value) VALUES ('challenge_key', ?) "
                           "ON CONFLICT (name) DO NOTHING");
    if (vpnproto::Status status = insert.blob(*made).run()) return std::unexpected(*status);
  }
  SqliteStatement query(c, "SELECT value FROM settings WHERE name = 'challenge_key'");
  auto row = query.next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return vpnproto::fail("the challenge key was not stored");
  challengeKey_ = query.textAt(0);
  if (vpnproto::Status status = checkChallengeKey(challengeKey_)) return std::unexpected(*status);
  return challengeKey_;
}

vpnproto::Result<bool> SqliteStore::useChallenge(std::string_view id, WallTime expires) {
  std::lock_guard lock(mutex_);
  SqliteStatement insert(*connection_,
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
  SqliteConnection& c = *connection_;
  SqliteTransaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return std::unexpected(*status);
  CheckStart start;
  {
    SqliteStatement query(c, selectFrom(kAccountColumns, "accounts WHERE emp_no = ?"));
    query.text(empNo);
    auto row = query.next();
    if (!row) return std::unexpected(row.error());
    if (*row) start.account = accountFrom(SqliteRow(query));
  }
  vpnproto::Result<PasswordScheme> scheme = schemeOf(c);
  if (!scheme) return std::unexpected(scheme.error());
  start.newHashes = *scheme;
  for (const CountedFailure& counter : failuresToCount(keys, start)) {
    // The newest failure is this one: a last failure dated ahead of now
    // (the clock was set back) is brought back to now.
    SqliteStatement count(c,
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

vpnproto::Result<CheckEnded> SqliteStore::endCheck(const CheckEnd& end) {
  if (end.recordId && end.outcome == Outcome::kNoLogin) return vpnproto::fail("no outcome to set");
  std::lock_guard lock(mutex_);
  SqliteConnection& c = *connection_;
  SqliteTransaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return std::unexpected(*status);
  for (const FailureChange& change : failureChanges(end)) {
    if (change.last) {
      SqliteStatement less(c, "UPDATE failures SET count = count - 1, last_us = ? WHERE key = ?");
      if (vpnproto::Status status = less.integer(toMicros(*change.last)).blob(change.key).run())
        return std::unexpected(*status);
      SqliteStatement gone(c, "DELETE FROM failures WHERE key = ? AND count <= 0");
      if (vpnproto::Status status = gone.blob(change.key).run()) return std::unexpected(*status);
    } else {
      SqliteStatement gone(c, "DELETE FROM failures WHERE key = ?");
      if (vpnproto::Status status = gone.blob(change.key).run()) return std::unexpected(*status);
    }
  }
  CheckEnded ended;
  // A grant for an account disabled or removed since the check began is not
  // made, and the record says so.
  vpnproto::Result<bool> granting = end.grant ? sqliteAccountEnabled(c, end.grant->empNo) : false;
  if (!granting) return std::unexpected(granting.error());
  const bool refusedGrant = end.grant && !*granting;
  if (end.recordId) {
    SqliteStatement update(c,
                           "UPDATE records SET outcome = ?, reason = ?, emp_no = ? "
                           "WHERE id = ? AND outcome = 'none'");
    update.text(outcomeName(refusedGrant ? Outcome::kRefused : end.outcome))
        .text(recordText(refusedGrant ? reasons::kDisabled : end.reason, kMaxRecordNoteBytes))
        .text(recordText(end.empNo, kMaxRecordNoteBytes))
        .integer(*end.recordId);
    if (vpnproto::Status status = update.run()) return std::unexpected(*status);
    ended.recordMarked = update.changes() == 1;
  }
  if (const std::optional<CheckEnd::Rehash>& rehash = end.rehash) {
    SqliteStatement update(c,
                           "UPDATE accounts SET password_hash = ?1 WHERE emp_no = ?2 AND "
                           "password_hash = ?3 AND EXISTS (SELECT 1 FROM settings WHERE "
                           "name = 'password_scheme' AND value = CAST(?4 AS BLOB))");
    update.text(rehash->replacement)
        .text(rehash->empNo)
        .text(rehash->checked)
        .text(passwordSchemeName(rehash->scheme));
    if (vpnproto::Status status = update.run()) return std::unexpected(*status);
    ended.rehashed = update.changes() == 1;
  }
  if (*granting) {
    vpnproto::Result<StoredAdmission> granted = sqliteGrant(c, *end.grant);
    if (!granted) return std::unexpected(granted.error());
    ended.granted = std::move(*granted);
  }
  if (vpnproto::Status status = transaction.commit()) return std::unexpected(*status);
  return ended;
}

vpnproto::Result<std::int64_t> SqliteStore::clearFailuresOfNumber(std::string_view empNo) {
  const FailureKeys keys = failureKeys(empNo, "");
  const std::string suffix = "\n" + std::string(empNo);
  std::lock_guard lock(mutex_);
  SqliteStatement gone(
      *connection_,
      "DELETE FROM failures WHERE key = ? OR (substr(key, 1, 5) = CAST('pair:' AS BLOB) "
      "AND length(key) > length(?) AND substr(key, -length(?)) = ?)");
  gone.blob(keys.number).blob(suffix).blob(suffix).blob(suffix);
  if (vpnproto::Status status = gone.run()) return std::unexpected(*status);
  return gone.changes();
}

vpnproto::Result<std::int64_t> SqliteStore::clearFailuresOfSource(std::string_view sourcePrefix) {
  const FailureKeys keys = failureKeys("", sourcePrefix);  // pair: "pair:<prefix>\n"
  std::lock_guard lock(mutex_);
  SqliteStatement gone(*connection_,
                       "DELETE FROM failures WHERE key = ? OR substr(key, 1, length(?)) = ?");
  gone.blob(keys.source).blob(keys.numberFromSource).blob(keys.numberFromSource);
  if (vpnproto::Status status = gone.run()) return std::unexpected(*status);
  return gone.changes();
}

// --- sessions

vpnproto::Status SqliteStore::addSession(std::string_view tokenHash, const Session& session) {
  if (vpnproto::Status status = checkSessionText(session)) return status;
  std::lock_guard lock(mutex_);
  SqliteStatement insert(*connection_,
                         "INSERT INTO sessions (token_hash, emp_no, expires_us) VALUES (?, ?, ?)");
  return insert.blob(tokenHash).text(session.empNo).integer(toMicros(session.expires)).run();
}

vpnproto::Result<std::optional<Session>> SqliteStore::findSession(std::string_view tokenHash) {
  std::lock_guard lock(mutex_);
  SqliteStatement query(*connection_,
                        "SELECT emp_no, expires_us FROM sessions WHERE token_hash = ?");
  query.blob(tokenHash);
  auto row = query.next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  return Session{query.textAt(0), fromMicros(query.integerAt(1))};
}

vpnproto::Status SqliteStore::removeSession(std::string_view tokenHash) {
  std::lock_guard lock(mutex_);
  return SqliteStatement(*connection_, "DELETE FROM sessions WHERE token_hash = ?")
      .blob(tokenHash)
      .run();
}

// --- records

std::vector<RecordKept> SqliteStore::addRecords(std::span<const AccessRecord* const> records,
                                                const RecordLimits& limits) {
  std::lock_guard lock(mutex_);
  SqliteConnection& c = *connection_;
  SqliteTransaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return failedBatch(records.size(), *status);
  SqliteRecords table(c);
  std::vector<RecordKept> results = writeBoundedRecords(table, records, limits);
  if (vpnproto::Status status = transaction.commit()) return failedBatch(records.size(), *status);
  return results;
}

vpnproto::Result<std::vector<AccessRecord>> SqliteStore::recordsSince(WallTime since) {
  std::lock_guard lock(mutex_);
  SqliteStatement query(
      *connection_, selectFrom(kRecordColumns, "records WHERE time_us >= ? ORDER BY time_us, id"));
  query.integer(toMicros(since));
  return mappedRows(query, recordFrom);
}

vpnproto::Result<std::vector<AccessRecord>> SqliteStore::recordsOf(std::string_view empNo,
                                                                   WallTime since) {
  std::lock_guard lock(mutex_);
  SqliteStatement query(
      *connection_,
      selectFrom(kRecordColumns, "records WHERE emp_no = ? AND time_us >= ? ORDER BY time_us, id"));
  query.text(recordText(empNo, kMaxRecordNoteBytes)).integer(toMicros(since));
  return mappedRows(query, recordFrom);
}

vpnproto::Status SqliteStore::expire(WallTime recordsBefore, WallTime recordsAfter, WallTime now) {
  std::lock_guard lock(mutex_);
  SqliteConnection& c = *connection_;
  {
    SqliteTransaction transaction(c);
    if (vpnproto::Status status = transaction.begin()) return status;
    const std::int64_t before = toMicros(recordsBefore);
    const std::int64_t until = toMicros(now);
    if (vpnproto::Status status =
            SqliteStatement(c, "DELETE FROM records WHERE time_us < ? OR time_us > ?")
                .integer(before)
                .integer(toMicros(recordsAfter))
                .run())
      return status;
    if (vpnproto::Status status =
            SqliteStatement(c, "DELETE FROM failures WHERE last_us < ?").integer(before).run())
      return status;
    if (vpnproto::Status status =
            SqliteStatement(c, "DELETE FROM used_challenges WHERE expires_us < ?")
                .integer(until)
                .run())
      return status;
    if (vpnproto::Status status =
            SqliteStatement(c, "DELETE FROM sessions WHERE expires_us < ?").integer(until).run())
      return status;
    if (vpnproto::Status status = sqliteSweepAdmissions(c, now, latestAdmissionEnd(recordsAfter)))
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
  SqliteTransaction transaction(*connection_);
  if (vpnproto::Status status = transaction.begin()) return std::unexpected(*status);
  SqliteStatement query(*connection_, "SELECT records FROM record_totals");
  auto row = query.next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return vpnproto::fail("the records were not counted");
  return query.integerAt(0);
}

}  // namespace vpnservice
