#include "internal/vpnservice/store/postgres_store.h"

#include "internal/common/secret.h"
#include "internal/vpnservice/store/postgres_admissions.h"
#include "internal/vpnservice/store/postgres_connection.h"
#include "internal/vpnservice/store/postgres_pool.h"
#include "internal/vpnservice/store/record_bounds.h"
#include "internal/vpnservice/store/schema_migration.h"
#include "internal/vpnservice/store/store_rows.h"
#include "internal/vpnservice/store/store_values.h"

namespace vpnservice {

namespace {

// The advisory lock, the same for every instance on the database, taken
// while migrating.
constexpr std::int64_t kMigrationLock = 0x6761746570617301;

// The migration runner's statements on one connection.
class PostgresSchema final : public SchemaTarget {
 public:
  // migrate() uses this inside its transaction and after taking the migration lock, so a step's
  // changes and its version row are committed together or not at all.
  explicit PostgresSchema(PostgresConnection& connection) : connection_(connection) {}

  vpnproto::Status createVersionTable() override {
    return connection_.runScript(
        "CREATE TABLE IF NOT EXISTS schema_version ("
        "version BIGINT PRIMARY KEY, applied_us BIGINT NOT NULL)");
  }
  vpnproto::Result<std::int64_t> version() override {
    // With an empty table max() is NULL, which coalesce turns into version 0. The cast keeps the
    // column eight bytes wide, the one width Rows::int8() reads.
    auto current = connection_.run("SELECT coalesce(max(version), 0)::bigint FROM schema_version");
    if (!current) return std::unexpected(current.error());
    return current->int8(0, 0);
  }
  vpnproto::Status apply(const Migration& step) override {
    // The version is written only after the step's script has succeeded. Being the primary key, it
    // also makes the insert fail if the same step was recorded before.
    if (vpnproto::Status status = connection_.runScript(step.sql)) return status;
    auto done = connection_.run(
        "INSERT INTO schema_version (version, applied_us) VALUES ($1, $2)",
        Params().int8(step.version).int8(toMicros(std::chrono::system_clock::now())));
    if (!done) return done.error();
    return std::nullopt;
  }

 private:
  PostgresConnection& connection_;
};

// The lock every writer of records takes first: the row of record_totals,
// which every insert and delete of a record changes anyway. Writers that
// touch several prefixes so wait for each other instead of deadlocking.
constexpr const char* kLockRecordTotals = "SELECT bytes FROM record_totals FOR UPDATE";

// The bounds algorithm's statements, sent together in one pipeline: the
// transaction, and the locks it takes, last one round trip.
class PostgresRecords final : public RecordTable {
 public:
  // kinds_ gets one entry for each statement added to the pipeline, in the same order, so that
  // write() can tell what each result means. The lock is first in both.
  explicit PostgresRecords(PostgresConnection& connection) : pipeline_(connection) {
    pipeline_.add(kLockRecordTotals);
    kinds_.push_back(Kind::kLock);
  }

  void insert(const RecordRow& row) override {
    Params& values = pipeline_.add(
        "INSERT INTO records (" + std::string(kRecordInsertColumns) +
        ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15) RETURNING id");
    // The first three parameters are followed by the texts, which fill $4 to $15: recordTexts()
    // must give twelve, in the order of kRecordInsertColumns.
    values.int8(toMicros(row.stored.time)).text(row.prefix).int8(row.bytes);
    for (std::string_view text : recordTexts(row.stored)) values.text(text);
    kinds_.push_back(Kind::kInsert);
  }
  void trimPrefix(std::string_view prefix, std::int64_t bound, std::int64_t slack,
                  std::int64_t most) override {
    // The excess is worked out by the server when the statement runs, after the inserts ahead of
    // it in the pipeline, so it counts their bytes too.
    trimOldest(prefix, "(SELECT bytes FROM record_prefixes WHERE source_prefix = $1) - $2", bound,
               slack, most);
  }
  void trimToTotal(std::string_view prefix, std::int64_t bound, std::int64_t most) override {
    // The excess is that of the whole table, but the records deleted are still the given prefix's
    // own. Slack 0 means that no record goes beyond those needed.
    trimOldest(prefix, "(SELECT bytes FROM record_totals) - $2", bound, 0, most);
  }
  // Sends what was added and sorts the returned ids by kind, in the order of the statements. A
  // trim may delete a record inserted just before it, so an id can stand in both lists. On an
  // error nothing was written, since the pipeline is one transaction.
  vpnproto::Result<Written> write() override {
    vpnproto::Result<std::vector<Rows>> results = pipeline_.run();
    if (!results) return std::unexpected(results.error());
    Written written;
    for (std::size_t i = 0; i < results->size() && i < kinds_.size(); ++i) {
      if (kinds_[i] == Kind::kLock) continue;
      std::vector<std::int64_t>& ids =
          kinds_[i] == Kind::kInsert ? written.inserted : written.deleted;
      const Rows& rows = (*results)[i];
      for (int row = 0; row < rows.count(); ++row) ids.push_back(rows.int8(row, 0));
    }
    return written;
  }

 private:
  // Deletes the fewest of the prefix's `most` oldest records that hold the
  // bytes `excess` works out, and the next that fit whole in `slack`, when it
  // works out more than none (otherwise the statement reads no record).
  void trimOldest(std::string_view prefix, std::string_view excess, std::int64_t bound,
                  std::int64_t slack, std::int64_t most) {
    // The text in `excess` may use $1 for the prefix and $2 for the bound; $3 is `most` and $4 the
    // slack. Take records of 40, 30, 10 and 50 bytes, oldest first, an excess of 60 and a slack of
    // 20. The bytes before each are 0, 40, 70 and 80. The first two go because 0 and 40 are below
    // 60, the third because 70 + 10 fits in 80, and the fourth stays because 80 + 50 does not.
    const std::string over(excess);
    pipeline_
        .add(
            "DELETE FROM records WHERE id IN (SELECT id FROM (SELECT id, bytes, sum(bytes) OVER "
            "(ORDER BY time_us, id) - bytes AS before FROM (SELECT id, time_us, bytes "
            "FROM records WHERE source_prefix = $1 AND " +
            over + " > 0 ORDER BY time_us, id LIMIT $3) AS o) AS r WHERE before < " + over +
            " OR before + bytes <= " + over + " + $4) RETURNING id")
        .text(prefix)
        .int8(bound)
        .int8(most)
        .int8(slack);
    kinds_.push_back(Kind::kDelete);
  }

  enum class Kind { kLock, kInsert, kDelete };
  Pipeline pipeline_;
  std::vector<Kind> kinds_;  // what each statement sent is
};

}  // namespace

namespace {

constexpr const char* kSetScheme = "UPDATE settings SET value = $1 WHERE name = 'password_scheme'";
constexpr const char* kSchemeQuery = "SELECT value FROM settings WHERE name = 'password_scheme'";

// A store without the setting (none should be) writes what every version
// checks.
vpnproto::Result<PasswordScheme> schemeOf(const Rows& rows) {
  if (rows.count() == 0) return PasswordScheme::kPbkdf2Sha256;
  const std::optional<PasswordScheme> scheme = passwordSchemeNamed(rows.text(0, 0));
  if (!scheme) return vpnproto::fail("the store names an unknown password scheme");
  return *scheme;
}

}  // namespace

vpnproto::Result<std::unique_ptr<PostgresStore>> PostgresStore::open(const std::string& url,
                                                                     const StoreSettings& settings,
                                                                     StoreUse use) {
  auto pool = PostgresPool::open(url, settings, use == StoreUse::kReading);
  if (!pool) return std::unexpected(pool.error());
  return std::unique_ptr<PostgresStore>(new PostgresStore(std::move(*pool)));
}

PostgresStore::PostgresStore(std::unique_ptr<PostgresPool> pool) : pool_(std::move(pool)) {}

PostgresStore::~PostgresStore() { common::wipe(challengeKey_); }

vpnproto::Status PostgresStore::migrate() {
  auto lease = pool_->acquire();
  if (!lease) return lease.error();
  PostgresConnection& c = **lease;
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  // The lock comes first: two instances creating the same table at once
  // would otherwise collide.
  if (vpnproto::Status status = transaction.lock(kMigrationLock)) return status;
  PostgresSchema schema(c);
  vpnproto::Result<std::int64_t> found = migrateSchema(schema, postgresMigrations());
  if (!found) return found.error();
  if (*found == 0) {
    auto set = c.run(kSetScheme, Params().bytea("argon2id"));
    if (!set) return set.error();
  }
  return transaction.commit();
}

vpnproto::Result<std::int64_t> PostgresStore::schemaVersion() {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto table = (*lease)->run("SELECT to_regclass('schema_version') IS NOT NULL");
  if (!table) return std::unexpected(table.error());
  if (!table->boolean(0, 0)) return 0;
  return PostgresSchema(**lease).version();
}

// --- the scheme of new password hashes

vpnproto::Result<PasswordScheme> PostgresStore::passwordScheme() {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = (*lease)->run(kSchemeQuery);
  if (!rows) return std::unexpected(rows.error());
  return schemeOf(*rows);
}

vpnproto::Status PostgresStore::setPasswordScheme(PasswordScheme scheme) {
  auto lease = pool_->acquire();
  if (!lease) return lease.error();
  auto set = (*lease)->run(kSetScheme, Params().bytea(passwordSchemeName(scheme)));
  if (!set) return set.error();
  return std::nullopt;
}

// --- accounts

vpnproto::Result<std::optional<StoredAccount>> PostgresStore::findAccount(std::string_view empNo) {
  // The server takes no other text; no account has such a number.
  if (!storableText(empNo)) return std::nullopt;
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = (*lease)->run(selectFrom(kAccountColumns, "accounts WHERE emp_no = $1"),
                            Params().text(empNo));
  if (!rows) return std::unexpected(rows.error());
  if (rows->count() == 0) return std::nullopt;
  return accountFrom(ResultRow(*rows, 0));
}

vpnproto::Result<std::vector<StoredAccount>> PostgresStore::listAccounts() {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = (*lease)->run(selectFrom(kAccountColumns, "accounts ORDER BY emp_no"));
  if (!rows) return std::unexpected(rows.error());
  std::vector<StoredAccount> accounts;
  for (int row = 0; row < rows->count(); ++row)
    accounts.push_back(accountFrom(ResultRow(*rows, row)));
  return accounts;
}

vpnproto::Status PostgresStore::addAccount(const StoredAccount& account) {
  if (vpnproto::Status status = checkAccountText(account)) return status;
  auto lease = pool_->acquire();
  if (!lease) return lease.error();
  auto rows = (*lease)->run(
      "INSERT INTO accounts (emp_no, name, department, password_hash, disabled) "
      "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (emp_no) DO NOTHING",
      Params()
          .text(account.empNo)
          .text(account.name)
          .text(account.department)
          .text(account.passwordHash)
          .boolean(account.disabled));
  if (!rows) return rows.error();
  if (rows->changed() == 0) return accountExists(account.empNo);
  return std::nullopt;
}

vpnproto::Status PostgresStore::removeAccount(std::string_view empNo) {
  if (!storableText(empNo)) return noAccount(empNo);
  auto lease = pool_->acquire();
  if (!lease) return lease.error();
  PostgresConnection& c = **lease;
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  auto remove = c.run("DELETE FROM accounts WHERE emp_no = $1", Params().text(empNo));
  if (!remove) return remove.error();
  if (remove->changed() == 0) return noAccount(empNo);
  auto end = c.run("DELETE FROM sessions WHERE emp_no = $1", Params().text(empNo));
  if (!end) return end.error();
  Pipeline admissions(c);
  addAdmissionCounterLock(admissions);
  addAdmissionEnding(admissions, disabledAdmissionsOf(empNo));
  if (auto ended = admissions.run(); !ended) return ended.error();
  return transaction.commit();
}

vpnproto::Status PostgresStore::setPasswordHash(std::string_view empNo,
                                                std::string_view passwordHash) {
  if (vpnproto::Status status = checkAccountText(passwordHash)) return status;
  if (!storableText(empNo)) return noAccount(empNo);
  return changeAccount(
      empNo, "UPDATE accounts SET password_hash = $2 WHERE emp_no = $1",
      [&](Params& params) { params.text(passwordHash); }, Ends::kSessions);
}

vpnproto::Status PostgresStore::setDisabled(std::string_view empNo, bool disabled) {
  if (!storableText(empNo)) return noAccount(empNo);
  return changeAccount(
      empNo, "UPDATE accounts SET disabled = $2 WHERE emp_no = $1",
      [&](Params& params) { params.boolean(disabled); },
      disabled ? Ends::kSessionsAndAdmissions : Ends::kNothing);
}

vpnproto::Status PostgresStore::changeAccount(std::string_view empNo, const char* update,
                                              const std::function<void(Params&)>& value,
                                              Ends ends) {
  auto lease = pool_->acquire();
  if (!lease) return lease.error();
  Pipeline pipeline(**lease);
  value(pipeline.add(update).text(empNo));
  if (ends != Ends::kNothing) pipeline.add("DELETE FROM sessions WHERE emp_no = $1").text(empNo);
  if (ends == Ends::kSessionsAndAdmissions) {
    addAdmissionCounterLock(pipeline);
    addAdmissionEnding(pipeline, disabledAdmissionsOf(empNo));
  }
  auto done = pipeline.run();
  if (!done) return done.error();
  if ((*done)[0].changed() == 0) return noAccount(empNo);
  return std::nullopt;
}

// --- challenges

vpnproto::Result<std::string> PostgresStore::challengeKey() {
  {
    std::lock_guard lock(mutex_);
    if (!challengeKey_.empty()) return challengeKey_;
  }
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  {
    auto made = newChallengeKey();
    if (!made) return std::unexpected(made.error());
    common::WipeOnExit wipeMade(*made);
    // The first instance to store its key wins; every other reads that one.
    auto insert = (*lease)->run(
        "INSERT INTO settings (name, value) VALUES ('challenge_key', $1) "
        "ON CONFLICT (name) DO NOTHING",
        Params().bytea(*made));
    if (!insert) return std::unexpected(insert.error());
  }
  auto rows = (*lease)->run("SELECT value FROM settings WHERE name = 'challenge_key'");
  if (!rows) return std::unexpected(rows.error());
  if (rows->count() == 0) return vpnproto::fail("the challenge key was not stored");
  std::string key = rows->text(0, 0);
  if (vpnproto::Status status = checkChallengeKey(key)) return std::unexpected(*status);
  std::lock_guard lock(mutex_);
  challengeKey_ = key;
  common::wipe(key);
  return challengeKey_;
}

vpnproto::Result<bool> PostgresStore::useChallenge(std::string_view id, WallTime expires) {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = (*lease)->run(
      "INSERT INTO used_challenges (id, expires_us) VALUES ($1, $2) "
      "ON CONFLICT (id) DO NOTHING",
      Params().bytea(id).int8(toMicros(expires)));
  if (!rows) return std::unexpected(rows.error());
  return rows->changed() == 1;
}

// --- login checks

vpnproto::Result<CheckStart> PostgresStore::beginCheck(std::string_view empNo,
                                                       const FailureKeys& keys, WallTime now) {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  Pipeline pipeline(**lease);
  // The server takes no other text; no account has such a number.
  const bool findsAccount = storableText(empNo);
  if (findsAccount)
    pipeline.add(selectFrom(kAccountColumns, "accounts WHERE emp_no = $1")).text(empNo);
  pipeline.add(kSchemeQuery);
  CheckStart start;
  std::vector<CountedFailure> counted = failuresToCount(keys, start);
  for (const CountedFailure& counter : counted) {
    // The newest failure is this one: a last failure dated ahead of now (the
    // clock was set back) is brought back to now. The row is locked only
    // while this round trip lasts.
    pipeline
        .add(
            "INSERT INTO failures AS f (key, count, last_us, previous_last_us) "
            "VALUES ($1, 1, $2, 0) ON CONFLICT (key) DO UPDATE SET count = f.count + 1, "
            "previous_last_us = f.last_us, last_us = EXCLUDED.last_us "
            "RETURNING count - 1, previous_last_us")
        .bytea(*counter.key)
        .int8(toMicros(now));
  }
  auto done = pipeline.run();
  if (!done) return std::unexpected(done.error());
  std::size_t result = 0;
  if (findsAccount) {
    const Rows& account = (*done)[result++];
    if (account.count() == 1) start.account = accountFrom(ResultRow(account, 0));
  }
  vpnproto::Result<PasswordScheme> scheme = schemeOf((*done)[result++]);
  if (!scheme) return std::unexpected(scheme.error());
  start.newHashes = *scheme;
  for (const CountedFailure& counter : counted) {
    const Rows& row = (*done)[result++];
    if (row.count() != 1) return vpnproto::fail("the failure was not counted");
    *counter.before = failuresBefore(row.int8(0, 0), row.int8(0, 1));
  }
  return start;
}

vpnproto::Result<CheckEnded> PostgresStore::endCheck(const CheckEnd& end) {
  if (end.recordId && end.outcome == Outcome::kNoLogin) return vpnproto::fail("no outcome to set");
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  Pipeline pipeline(**lease);
  // The record first: the sweeper deletes records before failures, so the
  // two never wait for each other in a circle.
  if (end.recordId) {
    pipeline
        .add(
            "UPDATE records SET outcome = $1, reason = $2, emp_no = $3 "
            "WHERE id = $4 AND outcome = 'none'")
        .text(outcomeName(end.outcome))
        .text(recordText(end.reason, kMaxRecordNoteBytes))
        .text(recordText(end.empNo, kMaxRecordNoteBytes))
        .int8(*end.recordId);
  }
  for (const FailureChange& change : failureChanges(end)) {
    if (change.last) {
      pipeline.add("UPDATE failures SET count = count - 1, last_us = $1 WHERE key = $2")
          .int8(toMicros(*change.last))
          .bytea(change.key);
      pipeline.add("DELETE FROM failures WHERE key = $1 AND count <= 0").bytea(change.key);
    } else {
      pipeline.add("DELETE FROM failures WHERE key = $1").bytea(change.key);
    }
  }
  // The account last: a change of password takes the account's row, then
  // its sessions', and nothing here waits on those.
  std::optional<std::size_t> rehashAt;
  if (const std::optional<CheckEnd::Rehash>& rehash = end.rehash) {
    rehashAt = pipeline.size();
    pipeline
        .add(
            "UPDATE accounts SET password_hash = $1 WHERE emp_no = $2 AND password_hash = $3 "
            "AND EXISTS (SELECT 1 FROM settings WHERE name = 'password_scheme' AND value = $4)")
        .text(rehash->replacement)
        .text(rehash->empNo)
        .text(rehash->checked)
        .bytea(passwordSchemeName(rehash->scheme));
  }
  // The admission after the account, under the admissions' lock; one for an
  // account disabled meanwhile is not made, and its record says so.
  std::optional<std::size_t> grantAt;
  if (end.grant) {
    addAdmissionCounterLock(pipeline);
    grantAt = pipeline.size();
    addAdmissionGrant(pipeline, *end.grant);
    if (end.recordId) addGrantRefusal(pipeline, *end.recordId, *end.grant);
  }
  CheckEnded ended;
  if (pipeline.empty()) return ended;
  auto done = pipeline.run();
  if (!done) return std::unexpected(done.error());
  if (end.recordId) ended.recordMarked = done->front().changed() == 1;
  if (rehashAt) ended.rehashed = (*done)[*rehashAt].changed() == 1;
  if (grantAt) ended.granted = grantedAdmission(*end.grant, (*done)[*grantAt]);
  return ended;
}

vpnproto::Result<std::int64_t> PostgresStore::clearFailuresOfNumber(std::string_view empNo) {
  const FailureKeys keys = failureKeys(empNo, "");
  const std::string suffix = "\n" + std::string(empNo);
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = (*lease)->run(
      "DELETE FROM failures WHERE key = $1 OR "
      "(substring(key from 1 for 5) = 'pair:'::bytea "
      "AND octet_length(key) > octet_length($2) "
      "AND substring(key from octet_length(key) - octet_length($2) + 1) = $2)",
      Params().bytea(keys.number).bytea(suffix));
  if (!rows) return std::unexpected(rows.error());
  return rows->changed();
}

vpnproto::Result<std::int64_t> PostgresStore::clearFailuresOfSource(std::string_view sourcePrefix) {
  const FailureKeys keys = failureKeys("", sourcePrefix);  // pair: "pair:<prefix>\n"
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = (*lease)->run(
      "DELETE FROM failures WHERE key = $1 OR substring(key from 1 for octet_length($2)) = $2",
      Params().bytea(keys.source).bytea(keys.numberFromSource));
  if (!rows) return std::unexpected(rows.error());
  return rows->changed();
}

// --- sessions

vpnproto::Status PostgresStore::addSession(std::string_view tokenHash, const Session& session) {
  if (vpnproto::Status status = checkSessionText(session)) return status;
  auto lease = pool_->acquire();
  if (!lease) return lease.error();
  auto rows =
      (*lease)->run("INSERT INTO sessions (token_hash, emp_no, expires_us) VALUES ($1, $2, $3)",
                    Params().bytea(tokenHash).text(session.empNo).int8(toMicros(session.expires)));
  if (!rows) return rows.error();
  return std::nullopt;
}

vpnproto::Result<std::optional<Session>> PostgresStore::findSession(std::string_view tokenHash) {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = (*lease)->run("SELECT emp_no, expires_us FROM sessions WHERE token_hash = $1",
                            Params().bytea(tokenHash));
  if (!rows) return std::unexpected(rows.error());
  if (rows->count() == 0) return std::nullopt;
  return Session{rows->text(0, 0), fromMicros(rows->int8(0, 1))};
}

vpnproto::Status PostgresStore::removeSession(std::string_view tokenHash) {
  auto lease = pool_->acquire();
  if (!lease) return lease.error();
  auto rows =
      (*lease)->run("DELETE FROM sessions WHERE token_hash = $1", Params().bytea(tokenHash));
  if (!rows) return rows.error();
  return std::nullopt;
}

// --- records

std::vector<RecordKept> PostgresStore::addRecords(std::span<const AccessRecord* const> records,
                                                  const RecordLimits& limits) {
  auto lease = pool_->acquire();
  if (!lease) return failedBatch(records.size(), lease.error());
  PostgresRecords table(**lease);
  return writeBoundedRecords(table, records, limits);
}

vpnproto::Result<std::vector<AccessRecord>> PostgresStore::recordsSince(WallTime since) {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows =
      (*lease)->run(selectFrom(kRecordColumns, "records WHERE time_us >= $1 ORDER BY time_us, id"),
                    Params().int8(toMicros(since)));
  if (!rows) return std::unexpected(rows.error());
  return mappedRows(*rows, recordFrom);
}

vpnproto::Result<std::vector<AccessRecord>> PostgresStore::recordsOf(std::string_view empNo,
                                                                     WallTime since) {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows =
      (*lease)->run(selectFrom(kRecordColumns,
                               "records WHERE emp_no = $1 AND time_us >= $2 ORDER BY time_us, id"),
                    Params().text(recordText(empNo, kMaxRecordNoteBytes)).int8(toMicros(since)));
  if (!rows) return std::unexpected(rows.error());
  return mappedRows(*rows, recordFrom);
}

vpnproto::Status PostgresStore::expire(WallTime recordsBefore, WallTime recordsAfter,
                                       WallTime now) {
  auto lease = pool_->acquire();
  if (!lease) return lease.error();
  Pipeline pipeline(**lease);
  pipeline.add(kLockRecordTotals);
  const std::int64_t before = toMicros(recordsBefore);
  const std::int64_t until = toMicros(now);
  pipeline.add("DELETE FROM records WHERE time_us < $1 OR time_us > $2")
      .int8(before)
      .int8(toMicros(recordsAfter));
  // Counters are locked in the order of their keys, as login checks lock
  // them.
  pipeline
      .add(
          "DELETE FROM failures WHERE key IN "
          "(SELECT key FROM failures WHERE last_us < $1 ORDER BY key FOR UPDATE)")
      .int8(before);
  pipeline.add("DELETE FROM used_challenges WHERE expires_us < $1").int8(until);
  pipeline.add("DELETE FROM sessions WHERE expires_us < $1").int8(until);
  auto done = pipeline.run();
  if (!done) return done.error();
  // Admissions in a transaction of their own: a login check holds a record
  // and then takes the admissions' lock, so a sweep that held that lock
  // while it deleted records could wait for it in a circle.
  Pipeline admissions(**lease);
  addAdmissionCounterLock(admissions);
  addAdmissionSweep(admissions, now, latestAdmissionEnd(recordsAfter));
  auto swept = admissions.run();
  if (!swept) return swept.error();
  return std::nullopt;
}

vpnproto::Result<std::int64_t> PostgresStore::countRecords() {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = (*lease)->run("SELECT records FROM record_totals");
  if (!rows) return std::unexpected(rows.error());
  if (rows->count() != 1) return vpnproto::fail("the records were not counted");
  return rows->int8(0, 0);
}

}  // namespace vpnservice
