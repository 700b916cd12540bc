#include "internal/vpnservice/store/postgres_store.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "internal/common/secret.h"
#include "internal/vpnservice/store/record_bounds.h"
#include "internal/vpnservice/store/schema_migration.h"
#include "internal/vpnservice/store/store_rows.h"
#include "internal/vpnservice/store/store_values.h"

namespace vpnservice {

namespace {

// The type identifiers of the parameters and columns used here.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;

// Advisory locks, the same for every instance on the database: one taken
// while migrating, one while records are added or deleted.
constexpr std::int64_t kMigrationLock = 0x6761746570617301;
constexpr std::int64_t kRecordsLock = 0x6761746570617302;
// Login checks of every instance count their failures one after the other.
constexpr std::int64_t kLoginCheckLock = 0x6761746570617303;

struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using ConnectionPtr = std::unique_ptr<PGconn, ConnectionCloser>;

struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;

// libpq's messages on one line: its line breaks and the tabs after them
// become single spaces, and the trailing line feed goes.
std::string oneLine(const char* message) {
  std::string line;
  for (const char* p = message ? message : ""; *p; ++p) {
    if (*p == '\n' || *p == '\r' || *p == '\t') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += *p;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string postgresError(PGconn* connection, const PGresult* result) {
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary) return "postgresql: " + oneLine(primary);
  return "postgresql: " + oneLine(PQerrorMessage(connection));
}

void ignoreNotice(void*, const char*) {}

// Whether the server has not ended an idle connection (a restart, an
// administrator): it says so and closes it, which reading shows without
// waiting. The first read may take only its last message; the second meets
// the end.
bool stillOpen(PGconn* connection) {
  for (int read = 0; read < 2; ++read)
    if (PQconsumeInput(connection) != 1) return false;
  return PQstatus(connection) == CONNECTION_OK;
}

// Parameters in binary form, each with its type, so that texts go with their
// length (a NUL cannot cut one short) and numbers need no formatting.
class Params {
 public:
  Params& text(std::string_view value) { return add(std::string(value), kTextOid); }
  Params& bytea(std::string_view value) { return add(std::string(value), kByteaOid); }
  Params& boolean(bool value) { return add(std::string(1, value ? '\1' : '\0'), kBoolOid); }
  Params& int8(std::int64_t value) {
    std::string bytes(8, '\0');
    const auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
      bytes[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
    return add(std::move(bytes), kInt8Oid);
  }

  ~Params() {
    for (std::string& value : values_) common::wipe(value);
  }

  int count() const { return static_cast<int>(values_.size()); }
  const Oid* types() const { return types_.data(); }
  std::vector<const char*> values() const {
    std::vector<const char*> pointers;
    for (const std::string& value : values_) pointers.push_back(value.data());
    return pointers;
  }
  std::vector<int> lengths() const {
    std::vector<int> sizes;
    for (const std::string& value : values_) sizes.push_back(static_cast<int>(value.size()));
    return sizes;
  }

 private:
  Params& add(std::string value, Oid type) {
    values_.push_back(std::move(value));
    types_.push_back(type);
    return *this;
  }

  std::vector<std::string> values_;
  std::vector<Oid> types_;
};

// A statement's result, its columns in binary form.
class Rows {
 public:
  explicit Rows(ResultPtr result) : result_(std::move(result)) {}

  int count() const { return PQntuples(result_.get()); }
  std::int64_t changed() const { return std::atoll(PQcmdTuples(result_.get())); }

  std::string text(int row, int column) const {
    return std::string(PQgetvalue(result_.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
  }
  std::int64_t int8(int row, int column) const {
    const char* bytes = PQgetvalue(result_.get(), row, column);
    if (PQgetlength(result_.get(), row, column) != 8) return 0;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | static_cast<unsigned char>(bytes[i]);
    return static_cast<std::int64_t>(bits);
  }
  bool boolean(int row, int column) const {
    return PQgetlength(result_.get(), row, column) == 1 &&
           PQgetvalue(result_.get(), row, column)[0] != 0;
  }

 private:
  ResultPtr result_;
};

// Runs one parameterised statement.
vpnproto::Result<Rows> run(PGconn* connection, const char* sql, const Params& params = Params()) {
  const std::vector<const char*> values = params.values();
  const std::vector<int> lengths = params.lengths();
  const std::vector<int> formats(values.size(), 1);
  ResultPtr result(PQexecParams(connection, sql, params.count(), params.types(), values.data(),
                                lengths.data(), formats.data(), 1));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    return vpnproto::fail(postgresError(connection, result.get()));
  return Rows(std::move(result));
}

// Runs constant statements that take no parameters (a migration step).
vpnproto::Status runScript(PGconn* connection, const char* sql) {
  ResultPtr result(PQexec(connection, sql));
  if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    return vpnproto::Error{postgresError(connection, result.get())};
  return std::nullopt;
}

// Rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(PGconn* connection) : connection_(connection) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (begun_ && !committed_) ResultPtr(PQexec(connection_, "ROLLBACK"));
  }

  vpnproto::Status begin() {
    auto result = run(connection_, "BEGIN");
    if (!result) return result.error();
    begun_ = true;
    return std::nullopt;
  }
  // Takes one of the locks that the instances share until the transaction ends.
  vpnproto::Status lock(std::int64_t key) {
    auto result = run(connection_, "SELECT pg_advisory_xact_lock($1)", Params().int8(key));
    if (!result) return result.error();
    return std::nullopt;
  }
  vpnproto::Status commit() {
    ResultPtr result(PQexec(connection_, "COMMIT"));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
      return vpnproto::Error{postgresError(connection_, result.get())};
    // COMMIT of a transaction that failed answers ROLLBACK, not an error.
    if (std::strcmp(PQcmdStatus(result.get()), "COMMIT") != 0)
      return vpnproto::Error{"postgresql: the transaction was rolled back"};
    committed_ = true;
    return std::nullopt;
  }

 private:
  PGconn* connection_;
  bool begun_ = false;
  bool committed_ = false;
};

bool isLocalHost(std::string_view host) {
  return host.empty() || host.front() == '/' || host.front() == '@' || host == "localhost" ||
         host.starts_with("127.") || host == "::1" || host == "[::1]";
}

// True when every host the connection may reach is this machine.
bool onlyThisMachine(const PQconninfoOption* options) {
  std::string hosts;
  std::string addresses;
  for (const PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    if (std::strcmp(o->keyword, "host") == 0) hosts = o->val;
    if (std::strcmp(o->keyword, "hostaddr") == 0) addresses = o->val;
  }
  if (hosts.empty() && addresses.empty()) {
    const char* fromEnvironment = std::getenv("PGHOST");
    hosts = fromEnvironment ? fromEnvironment : "";
  }
  for (const std::string& list : {hosts, addresses}) {
    std::string_view rest = list;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (!isLocalHost(rest.substr(0, comma))) return false;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return true;
}

bool namesSslMode(const PQconninfoOption* options) {
  for (const PQconninfoOption* o = options; o->keyword; ++o)
    if (std::strcmp(o->keyword, "sslmode") == 0 && o->val && *o->val) return true;
  return std::getenv("PGSSLMODE") != nullptr;
}

// One row of a result.
class ResultRow final : public RowValues {
 public:
  ResultRow(const Rows& rows, int row) : rows_(rows), row_(row) {}
  std::string text(int column) const override { return rows_.text(row_, column); }
  std::int64_t integer(int column) const override { return rows_.int8(row_, column); }
  bool boolean(int column) const override { return rows_.boolean(row_, column); }

 private:
  const Rows& rows_;
  int row_;
};

std::string selectFrom(std::string_view columns, std::string_view rest) {
  return "SELECT " + std::string(columns) + " FROM " + std::string(rest);
}

vpnproto::Result<std::vector<AccessRecord>> recordsOfRows(const Rows& rows) {
  std::vector<AccessRecord> records;
  for (int row = 0; row < rows.count(); ++row) {
    auto record = recordFrom(ResultRow(rows, row));
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

// The migration runner's statements on one connection.
class PostgresSchema final : public SchemaTarget {
 public:
  explicit PostgresSchema(PGconn* connection) : connection_(connection) {}

  vpnproto::Status createVersionTable() override {
    return runScript(connection_,
                     "CREATE TABLE IF NOT EXISTS schema_version ("
                     "version BIGINT PRIMARY KEY, applied_us BIGINT NOT NULL)");
  }
  vpnproto::Result<std::int64_t> version() override {
    auto current = run(connection_, "SELECT coalesce(max(version), 0)::bigint FROM schema_version");
    if (!current) return std::unexpected(current.error());
    return current->int8(0, 0);
  }
  vpnproto::Status apply(const Migration& step) override {
    if (vpnproto::Status status = runScript(connection_, std::string(step.sql).c_str()))
      return status;
    auto done = run(connection_, "INSERT INTO schema_version (version, applied_us) VALUES ($1, $2)",
                    Params().int8(step.version).int8(toMicros(std::chrono::system_clock::now())));
    if (!done) return done.error();
    return std::nullopt;
  }

 private:
  PGconn* connection_;
};

// The bounds algorithm's statements on one connection.
class PostgresRecords final : public RecordTable {
 public:
  explicit PostgresRecords(PGconn* connection) : connection_(connection) {}

  vpnproto::Result<std::int64_t> insert(const AccessRecord& stored, std::int64_t bytes) override {
    Params values;
    values.int8(toMicros(stored.time));
    for (std::string_view text : recordTexts(stored)) values.text(text);
    values.int8(bytes);
    auto inserted = run(connection_,
                        ("INSERT INTO records (" + std::string(kRecordInsertColumns) +
                         ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) "
                         "RETURNING id")
                            .c_str(),
                        values);
    if (!inserted) return std::unexpected(inserted.error());
    return inserted->int8(0, 0);
  }
  vpnproto::Status trimSource(std::string_view source, std::int64_t bound) override {
    auto trimmed =
        run(connection_,
            "DELETE FROM records WHERE id IN (SELECT id FROM (SELECT id, sum(bytes) OVER "
            "(ORDER BY time_us DESC, id DESC) AS kept FROM records "
            "WHERE source_address = $1) AS r WHERE kept > $2)",
            Params().text(source).int8(bound));
    if (!trimmed) return trimmed.error();
    return std::nullopt;
  }
  vpnproto::Result<std::int64_t> totalBytes() override {
    auto total = run(connection_, "SELECT bytes FROM record_totals");
    if (!total) return std::unexpected(total.error());
    return total->count() == 0 ? 0 : total->int8(0, 0);
  }
  vpnproto::Result<bool> evictFromLargest() override {
    auto evicted = run(connection_,
                       "DELETE FROM records WHERE id = (SELECT id FROM records WHERE "
                       "source_address = (SELECT source_address FROM record_sources ORDER BY "
                       "bytes DESC, source_address LIMIT 1) ORDER BY time_us, id LIMIT 1)");
    if (!evicted) return std::unexpected(evicted.error());
    return evicted->changed() > 0;
  }

 private:
  PGconn* connection_;
};

}  // namespace

class PostgresStore::Connection {
 public:
  explicit Connection(ConnectionPtr connection) : connection_(std::move(connection)) {}
  PGconn* get() const { return connection_.get(); }

 private:
  ConnectionPtr connection_;
};

class PostgresStore::Lease {
 public:
  Lease(PostgresStore& store, std::unique_ptr<Connection> connection)
      : store_(&store), connection_(std::move(connection)) {}
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (connection_) store_->release(std::move(connection_));
  }
  PGconn* get() const { return connection_->get(); }

 private:
  PostgresStore* store_;
  std::unique_ptr<Connection> connection_;
};

vpnproto::Result<PostgresStore::Parameters> PostgresStore::connectionParameters(
    const std::string& url) {
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &parseError);
  if (!options) {
    // libpq's message may quote the URL, password and all.
    PQfreemem(parseError);
    return vpnproto::fail("postgresql: the database URL is not a valid postgresql:// URL");
  }
  const bool verifyServer = !onlyThisMachine(options) && !namesSslMode(options);
  PQconninfoFree(options);

  // Keywords before "dbname" are defaults the URL may change; those after
  // it hold whatever the URL says.
  Parameters parameters = {
      {"connect_timeout", std::to_string(kConnectTimeout.count())},
      {"application_name", "gatepass-service"},
  };
  if (verifyServer) parameters.emplace_back("sslmode", "verify-full");
  parameters.emplace_back("dbname", url);
  parameters.emplace_back("client_encoding", "UTF8");
  return parameters;
}

vpnproto::Result<std::unique_ptr<PostgresStore>> PostgresStore::open(const std::string& url,
                                                                     std::size_t connections) {
  auto parameters = connectionParameters(url);
  if (!parameters) return std::unexpected(parameters.error());
  std::unique_ptr<PostgresStore> store(
      new PostgresStore(std::move(*parameters), connections == 0 ? 1 : connections));
  auto first = store->connect();
  if (!first) return std::unexpected(first.error());
  store->open_ = 1;
  store->idle_.push_back(std::move(*first));
  return store;
}

PostgresStore::PostgresStore(Parameters parameters, std::size_t connections)
    : parameters_(std::move(parameters)), maxConnections_(connections) {}

PostgresStore::~PostgresStore() { common::wipe(challengeKey_); }

vpnproto::Result<std::unique_ptr<PostgresStore::Connection>> PostgresStore::connect() const {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [keyword, value] : parameters_) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  ConnectionPtr connection(PQconnectdbParams(keywords.data(), values.data(), 1));
  if (!connection) return vpnproto::fail("postgresql: out of memory");
  if (PQstatus(connection.get()) != CONNECTION_OK)
    return vpnproto::fail("postgresql: " + oneLine(PQerrorMessage(connection.get())));
  // Notices ("relation already exists, skipping") are not for the service's
  // output.
  PQsetNoticeProcessor(connection.get(), ignoreNotice, nullptr);
  return std::make_unique<Connection>(std::move(connection));
}

vpnproto::Result<PostgresStore::Lease> PostgresStore::acquire() {
  std::unique_lock lock(mutex_);
  if (!released_.wait_for(lock, kConnectionWait,
                          [&] { return !idle_.empty() || open_ < maxConnections_; }))
    return vpnproto::fail("postgresql: all " + std::to_string(maxConnections_) +
                          " connections stayed busy for " +
                          std::to_string(kConnectionWait.count()) + " s");
  while (!idle_.empty()) {
    std::unique_ptr<Connection> connection = std::move(idle_.back());
    idle_.pop_back();
    if (stillOpen(connection->get())) return Lease(*this, std::move(connection));
    --open_;
  }
  ++open_;
  lock.unlock();
  auto connection = connect();
  if (!connection) {
    lock.lock();
    --open_;
    released_.notify_one();
    return std::unexpected(connection.error());
  }
  return Lease(*this, std::move(*connection));
}

// A connection that broke or was left inside a transaction is dropped; the
// next thread that needs one makes a new one.
void PostgresStore::release(std::unique_ptr<Connection> connection) {
  const bool reusable = PQstatus(connection->get()) == CONNECTION_OK &&
                        PQtransactionStatus(connection->get()) == PQTRANS_IDLE;
  if (!reusable) connection.reset();
  std::lock_guard lock(mutex_);
  if (reusable)
    idle_.push_back(std::move(connection));
  else
    --open_;
  released_.notify_one();
}

vpnproto::Status PostgresStore::migrate() {
  auto lease = acquire();
  if (!lease) return lease.error();
  PGconn* c = lease->get();
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  // The lock comes first: two instances creating the same table at once
  // would otherwise collide.
  if (vpnproto::Status status = transaction.lock(kMigrationLock)) return status;
  PostgresSchema schema(c);
  if (vpnproto::Status status = migrateSchema(schema, postgresMigrations())) return status;
  return transaction.commit();
}

vpnproto::Status PostgresStore::probe() {
  auto lease = acquire();
  if (!lease) return lease.error();
  auto rows = run(lease->get(), "SELECT count(*) FROM schema_version");
  if (!rows) return rows.error();
  return std::nullopt;
}

// --- accounts

vpnproto::Result<std::optional<StoredAccount>> PostgresStore::findAccount(std::string_view empNo) {
  // The server takes no other text; no account has such a number.
  if (!storableText(empNo)) return std::nullopt;
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = run(lease->get(), selectFrom(kAccountColumns, "accounts WHERE emp_no = $1").c_str(),
                  Params().text(empNo));
  if (!rows) return std::unexpected(rows.error());
  if (rows->count() == 0) return std::nullopt;
  return accountFrom(ResultRow(*rows, 0));
}

vpnproto::Result<std::vector<StoredAccount>> PostgresStore::listAccounts() {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = run(lease->get(), selectFrom(kAccountColumns, "accounts ORDER BY emp_no").c_str());
  if (!rows) return std::unexpected(rows.error());
  std::vector<StoredAccount> accounts;
  for (int row = 0; row < rows->count(); ++row)
    accounts.push_back(accountFrom(ResultRow(*rows, row)));
  return accounts;
}

vpnproto::Status PostgresStore::addAccount(const StoredAccount& account) {
  if (vpnproto::Status status = checkAccountText(account)) return status;
  auto lease = acquire();
  if (!lease) return lease.error();
  auto rows = run(lease->get(),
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

vpnproto::Status PostgresStore::updateAccount(const StoredAccount& account) {
  if (!storableText(account.empNo)) return noAccount(account.empNo);
  if (vpnproto::Status status = checkAccountText(account)) return status;
  auto lease = acquire();
  if (!lease) return lease.error();
  PGconn* c = lease->get();
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  auto old = run(c, "SELECT password_hash FROM accounts WHERE emp_no = $1 FOR UPDATE",
                 Params().text(account.empNo));
  if (!old) return old.error();
  if (old->count() == 0) return noAccount(account.empNo);
  const bool endSessions = account.disabled || old->text(0, 0) != account.passwordHash;
  auto update = run(c,
                    "UPDATE accounts SET name = $1, department = $2, password_hash = $3, "
                    "disabled = $4 WHERE emp_no = $5",
                    Params()
                        .text(account.name)
                        .text(account.department)
                        .text(account.passwordHash)
                        .boolean(account.disabled)
                        .text(account.empNo));
  if (!update) return update.error();
  if (endSessions) {
    auto end = run(c, "DELETE FROM sessions WHERE emp_no = $1", Params().text(account.empNo));
    if (!end) return end.error();
  }
  return transaction.commit();
}

vpnproto::Status PostgresStore::removeAccount(std::string_view empNo) {
  if (!storableText(empNo)) return noAccount(empNo);
  auto lease = acquire();
  if (!lease) return lease.error();
  PGconn* c = lease->get();
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  auto remove = run(c, "DELETE FROM accounts WHERE emp_no = $1", Params().text(empNo));
  if (!remove) return remove.error();
  if (remove->changed() == 0) return noAccount(empNo);
  auto end = run(c, "DELETE FROM sessions WHERE emp_no = $1", Params().text(empNo));
  if (!end) return end.error();
  return transaction.commit();
}

// --- challenges

vpnproto::Result<std::string> PostgresStore::challengeKey() {
  {
    std::lock_guard lock(mutex_);
    if (!challengeKey_.empty()) return challengeKey_;
  }
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  {
    auto made = newChallengeKey();
    if (!made) return std::unexpected(made.error());
    common::WipeOnExit wipeMade(*made);
    // The first instance to store its key wins; every other reads that one.
    auto insert = run(lease->get(),
                      "INSERT INTO settings (name, value) VALUES ('challenge_key', $1) "
                      "ON CONFLICT (name) DO NOTHING",
                      Params().bytea(*made));
    if (!insert) return std::unexpected(insert.error());
  }
  auto rows = run(lease->get(), "SELECT value FROM settings WHERE name = 'challenge_key'");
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
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = run(lease->get(),
                  "INSERT INTO used_challenges (id, expires_us) VALUES ($1, $2) "
                  "ON CONFLICT (id) DO NOTHING",
                  Params().bytea(id).int8(toMicros(expires)));
  if (!rows) return std::unexpected(rows.error());
  return rows->changed() == 1;
}

// --- throttling

vpnproto::Result<Failures> PostgresStore::failures(std::string_view key) {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows =
      run(lease->get(), "SELECT count, last_us FROM failures WHERE key = $1", Params().bytea(key));
  if (!rows) return std::unexpected(rows.error());
  if (rows->count() == 0) return Failures{};
  return Failures{static_cast<int>(rows->int8(0, 0)), fromMicros(rows->int8(0, 1))};
}

vpnproto::Result<Failures> PostgresStore::addFailure(std::string_view key, WallTime now) {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = run(lease->get(),
                  "INSERT INTO failures AS f (key, count, last_us) VALUES ($1, 1, $2) "
                  "ON CONFLICT (key) DO UPDATE SET count = f.count + 1, "
                  "last_us = greatest(f.last_us, EXCLUDED.last_us) RETURNING count, last_us",
                  Params().bytea(key).int8(toMicros(now)));
  if (!rows) return std::unexpected(rows.error());
  if (rows->count() != 1) return vpnproto::fail("the failure was not counted");
  return Failures{static_cast<int>(rows->int8(0, 0)), fromMicros(rows->int8(0, 1))};
}

vpnproto::Status PostgresStore::clearFailures(std::string_view key) {
  auto lease = acquire();
  if (!lease) return lease.error();
  auto rows = run(lease->get(), "DELETE FROM failures WHERE key = $1", Params().bytea(key));
  if (!rows) return rows.error();
  return std::nullopt;
}

// --- login checks

vpnproto::Result<CheckStart> PostgresStore::beginCheck(std::string_view empNo,
                                                       const FailureKeys& keys, WallTime now) {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  PGconn* c = lease->get();
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return std::unexpected(*status);
  if (vpnproto::Status status = transaction.lock(kLoginCheckLock)) {
    return std::unexpected(*status);
  }
  CheckStart start;
  // The server takes no other text; no account has such a number.
  if (storableText(empNo)) {
    auto rows = run(c, selectFrom(kAccountColumns, "accounts WHERE emp_no = $1").c_str(),
                    Params().text(empNo));
    if (!rows) return std::unexpected(rows.error());
    if (rows->count() == 1) start.account = accountFrom(ResultRow(*rows, 0));
  }
  for (auto [key, counted] :
       {std::pair{&keys.numberFromSource, &start.numberFromSource},
        std::pair{&keys.source, &start.source}, std::pair{&keys.number, &start.number}}) {
    auto before =
        run(c, "SELECT count, last_us FROM failures WHERE key = $1", Params().bytea(*key));
    if (!before) return std::unexpected(before.error());
    if (before->count() == 1) {
      *counted = {static_cast<int>(before->int8(0, 0)), fromMicros(before->int8(0, 1))};
    }
    // The newest failure is this one: a last failure dated ahead of now (the
    // clock was set back) is brought back to now.
    auto rows = run(c,
                    "INSERT INTO failures AS f (key, count, last_us) VALUES ($1, 1, $2) "
                    "ON CONFLICT (key) DO UPDATE SET count = f.count + 1, "
                    "last_us = EXCLUDED.last_us",
                    Params().bytea(*key).int8(toMicros(now)));
    if (!rows) return std::unexpected(rows.error());
  }
  if (vpnproto::Status status = transaction.commit()) return std::unexpected(*status);
  return start;
}

vpnproto::Result<bool> PostgresStore::endCheck(const CheckEnd& end) {
  if (end.recordId && end.outcome == Outcome::kNoLogin) return vpnproto::fail("no outcome to set");
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  PGconn* c = lease->get();
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return std::unexpected(*status);
  for (const FailureTakenBack& back : end.takeBack) {
    auto less = run(c, "UPDATE failures SET count = count - 1, last_us = $1 WHERE key = $2",
                    Params().int8(toMicros(back.last)).bytea(back.key));
    if (!less) return std::unexpected(less.error());
    auto gone =
        run(c, "DELETE FROM failures WHERE key = $1 AND count <= 0", Params().bytea(back.key));
    if (!gone) return std::unexpected(gone.error());
  }
  for (const std::string& key : end.clear) {
    auto gone = run(c, "DELETE FROM failures WHERE key = $1", Params().bytea(key));
    if (!gone) return std::unexpected(gone.error());
  }
  bool taken = true;
  if (end.recordId) {
    auto rows = run(c,
                    "UPDATE records SET outcome = $1, reason = $2, emp_no = $3 "
                    "WHERE id = $4 AND outcome = 'none'",
                    Params()
                        .text(outcomeName(end.outcome))
                        .text(recordText(end.reason, kMaxRecordNoteBytes))
                        .text(recordText(end.empNo, kMaxRecordNoteBytes))
                        .int8(*end.recordId));
    if (!rows) return std::unexpected(rows.error());
    taken = rows->changed() == 1;
  }
  if (vpnproto::Status status = transaction.commit()) return std::unexpected(*status);
  return taken;
}

vpnproto::Result<std::int64_t> PostgresStore::clearFailuresOfNumber(std::string_view empNo) {
  const FailureKeys keys = failureKeys(empNo, "");
  const std::string suffix = "\n" + std::string(empNo);
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = run(lease->get(),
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
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = run(lease->get(),
                  "DELETE FROM failures WHERE key = $1 OR "
                  "substring(key from 1 for octet_length($2)) = $2",
                  Params().bytea(keys.source).bytea(keys.numberFromSource));
  if (!rows) return std::unexpected(rows.error());
  return rows->changed();
}

// --- sessions

vpnproto::Status PostgresStore::addSession(std::string_view tokenHash, const Session& session) {
  if (vpnproto::Status status = checkSessionText(session)) return status;
  auto lease = acquire();
  if (!lease) return lease.error();
  auto rows =
      run(lease->get(), "INSERT INTO sessions (token_hash, emp_no, expires_us) VALUES ($1, $2, $3)",
          Params().bytea(tokenHash).text(session.empNo).int8(toMicros(session.expires)));
  if (!rows) return rows.error();
  return std::nullopt;
}

vpnproto::Result<std::optional<Session>> PostgresStore::findSession(std::string_view tokenHash) {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = run(lease->get(), "SELECT emp_no, expires_us FROM sessions WHERE token_hash = $1",
                  Params().bytea(tokenHash));
  if (!rows) return std::unexpected(rows.error());
  if (rows->count() == 0) return std::nullopt;
  return Session{rows->text(0, 0), fromMicros(rows->int8(0, 1))};
}

vpnproto::Status PostgresStore::removeSession(std::string_view tokenHash) {
  auto lease = acquire();
  if (!lease) return lease.error();
  auto rows =
      run(lease->get(), "DELETE FROM sessions WHERE token_hash = $1", Params().bytea(tokenHash));
  if (!rows) return rows.error();
  return std::nullopt;
}

// --- records

vpnproto::Result<std::int64_t> PostgresStore::addRecord(const AccessRecord& record,
                                                        const RecordLimits& limits) {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  PGconn* c = lease->get();
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return std::unexpected(*status);
  if (vpnproto::Status status = transaction.lock(kRecordsLock)) return std::unexpected(*status);
  PostgresRecords records(c);
  const vpnproto::Result<std::int64_t> id = addBoundedRecord(records, record, limits);
  if (!id) return id;
  if (vpnproto::Status status = transaction.commit()) return std::unexpected(*status);
  return id;
}

vpnproto::Result<bool> PostgresStore::setOutcome(std::int64_t id, Outcome outcome,
                                                 std::string_view reason, std::string_view empNo) {
  if (outcome == Outcome::kNoLogin) return vpnproto::fail("no outcome to set");
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = run(lease->get(),
                  "UPDATE records SET outcome = $1, reason = $2, emp_no = $3 "
                  "WHERE id = $4 AND outcome = 'none'",
                  Params()
                      .text(outcomeName(outcome))
                      .text(recordText(reason, kMaxRecordNoteBytes))
                      .text(recordText(empNo, kMaxRecordNoteBytes))
                      .int8(id));
  if (!rows) return std::unexpected(rows.error());
  return rows->changed() == 1;
}

vpnproto::Result<std::vector<AccessRecord>> PostgresStore::recordsSince(WallTime since) {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows =
      run(lease->get(),
          selectFrom(kRecordColumns, "records WHERE time_us >= $1 ORDER BY time_us, id").c_str(),
          Params().int8(toMicros(since)));
  if (!rows) return std::unexpected(rows.error());
  return recordsOfRows(*rows);
}

vpnproto::Result<std::vector<AccessRecord>> PostgresStore::recordsOf(std::string_view empNo,
                                                                     WallTime since) {
  auto lease = acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = run(
      lease->get(),
      selectFrom(kRecordColumns, "records WHERE emp_no = $1 AND time_us >= $2 ORDER BY time_us, id")
          .c_str(),
      Params().text(recordText(empNo, kMaxRecordNoteBytes)).int8(toMicros(since)));
  if (!rows) return std::unexpected(rows.error());
  return recordsOfRows(*rows);
}

vpnproto::Status PostgresStore::expire(WallTime recordsBefore, WallTime now) {
  auto lease = acquire();
  if (!lease) return lease.error();
  PGconn* c = lease->get();
  Transaction transaction(c);
  if (vpnproto::Status status = transaction.begin()) return status;
  if (vpnproto::Status status = transaction.lock(kRecordsLock)) return status;
  const std::int64_t before = toMicros(recordsBefore);
  const std::int64_t until = toMicros(now);
  for (const auto& [sql, time] :
       {std::pair{"DELETE FROM records WHERE time_us < $1", before},
        std::pair{"DELETE FROM failures WHERE last_us < $1", before},
        std::pair{"DELETE FROM used_challenges WHERE expires_us < $1", until},
        std::pair{"DELETE FROM sessions WHERE expires_us < $1", until}}) {
    auto rows = run(c, sql, Params().int8(time));
    if (!rows) return rows.error();
  }
  return transaction.commit();
}

}  // namespace vpnservice
