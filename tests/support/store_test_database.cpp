#include "tests/support/store_test_database.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "internal/vpnservice/store/schema_migration.h"

namespace vpnservice {

namespace {

constexpr const char* kPostgresVariable = "GATEPASS_TEST_POSTGRES";

std::string temporaryDirectory() {
  std::string name = (std::filesystem::temp_directory_path() / "gatepass-store-XXXXXX").string();
  if (!::mkdtemp(name.data())) ADD_FAILURE() << "mkdtemp failed";
  return name;
}

}  // namespace

void PrintTo(const StoredAccount& a, std::ostream* out) {
  *out << "{" << a.empNo << ", " << a.name << ", " << a.department << ", " << a.passwordHash << ", "
       << (a.disabled ? "disabled" : "enabled") << "}";
}

void PrintTo(const AccessRecord& r, std::ostream* out) {
  *out << "{id " << r.id << ", " << r.time.time_since_epoch().count() << ", " << r.sourceAddress
       << ", " << r.device.Hostname << ", " << r.device.Username << ", outcome "
       << static_cast<int>(r.outcome) << ", " << r.reason << ", " << r.empNo << "}";
}

std::string_view nameOf(Backend backend) {
  return backend == Backend::kSqlite ? "Sqlite" : "Postgres";
}

void PrintTo(Backend backend, std::ostream* out) { *out << nameOf(backend); }

// --- SQLite

SqliteTestDatabase::SqliteTestDatabase() : directory_(temporaryDirectory()) {}

SqliteTestDatabase::~SqliteTestDatabase() { std::filesystem::remove_all(directory_); }

template <class Use>
void SqliteTestDatabase::withDatabase(Use use) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(url().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  use(db);
  sqlite3_close(db);
}

std::int64_t SqliteTestDatabase::integer(const std::string& sql) {
  std::int64_t value = -1;
  withDatabase([&](sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      value = sqlite3_column_int64(statement, 0);
    else
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
  });
  return value;
}

void SqliteTestDatabase::run(const std::string& sql) {
  withDatabase([&](sqlite3* db) {
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
  });
}

std::string SqliteTestDatabase::text(const std::string& sql) {
  std::string value;
  withDatabase([&](sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
  });
  return value;
}

// --- PostgreSQL

PostgresTestDatabase::PostgresTestDatabase(const std::string& server) {
  static std::atomic<int> made{0};
  schema_ = "store_test_" + std::to_string(::getpid()) + "_" + std::to_string(made++);
  url_ = server + (server.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" +
         schema_ + "&application_name=" + schema_;
  connection_ = PQconnectdb(server.c_str());
  if (PQstatus(connection_) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot reach the test server: " << PQerrorMessage(connection_);
    return;
  }
  PQsetNoticeProcessor(
      connection_, [](void*, const char*) {}, nullptr);
  run("CREATE SCHEMA " + schema_);
  run("SET search_path TO " + schema_);
}

PostgresTestDatabase::~PostgresTestDatabase() {
  if (PQstatus(connection_) == CONNECTION_OK) run("DROP SCHEMA " + schema_ + " CASCADE");
  PQfinish(connection_);
}

std::int64_t PostgresTestDatabase::waitingForLocks() {
  return integer("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + schema_ +
                 "' AND wait_event_type = 'Lock'");
}

void PostgresTestDatabase::endConnections() {
  EXPECT_GT(integer("SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity "
                    "WHERE application_name = '" +
                    schema_ + "'"),
            0);
}

std::int64_t PostgresTestDatabase::connections() {
  return integer("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + schema_ +
                 "'");
}

std::int64_t PostgresTestDatabase::integer(const std::string& sql) {
  PGresult* result = PQexec(connection_, sql.c_str());
  std::int64_t value = -1;
  if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
    value = std::atoll(PQgetvalue(result, 0, 0));
  else
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
  PQclear(result);
  return value;
}

void PostgresTestDatabase::run(const std::string& sql) {
  PGresult* result = PQexec(connection_, sql.c_str());
  EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK)
      << sql << ": " << PQresultErrorMessage(result);
  PQclear(result);
}

std::unique_ptr<TestDatabase> makeDatabase(Backend backend, std::string* skip) {
  if (backend == Backend::kSqlite) return std::make_unique<SqliteTestDatabase>();
  const char* server = std::getenv(kPostgresVariable);
  if (server && *server) return std::make_unique<PostgresTestDatabase>(server);
  const char* ci = std::getenv("CI");
  if (ci && std::string_view(ci) == "true") {
    ADD_FAILURE() << kPostgresVariable << " is not set, and CI skips nothing";
  } else {
    *skip = std::string(kPostgresVariable) +
            " is not set: scripts/test starts a PostgreSQL server and sets it";
  }
  return nullptr;
}

// --- values

std::unique_ptr<Store> openOk(const std::string& url, const StoreSettings& settings) {
  auto store = openStore(url, settings);
  EXPECT_TRUE(store) << store.error().text;
  return store ? std::move(*store) : nullptr;
}

void takeSchemaSteps(TestDatabase& database, Backend backend, int steps) {
  const bool sqlite = backend == Backend::kSqlite;
  if (sqlite) {
    ASSERT_TRUE(openOk(database.url()));
  }
  database.run(sqlite ? "CREATE TABLE schema_version (version INTEGER PRIMARY KEY, "
                        "applied_us INTEGER NOT NULL) STRICT"
                      : "CREATE TABLE schema_version (version BIGINT PRIMARY KEY, "
                        "applied_us BIGINT NOT NULL)");
  for (const Migration& step : sqlite ? sqliteMigrations() : postgresMigrations()) {
    if (step.version > steps) break;
    database.run(std::string(step.sql));
    database.run("INSERT INTO schema_version (version, applied_us) VALUES (" +
                 std::to_string(step.version) + ", 0)");
  }
}

WallTime at(int seconds) {
  return WallTime(std::chrono::seconds(1'800'000'000) + std::chrono::seconds(seconds));
}

StoredAccount account(std::string empNo) {
  return StoredAccount{empNo, "Li Lei " + empNo, "R&D", "pbkdf2-sha256$600000$c2FsdA$aGFzaA",
                       false};
}

AccessRecord record(std::string source, int second, std::string hostname) {
  AccessRecord r;
  r.time = at(second);
  r.sourceAddress = std::move(source);
  r.device = vpnproto::Device{"linux", "amd64", std::move(hostname),      "lilei", "Li Lei",
                              "1000",  "1000",  "Linux pc-1 6.1.0 x86_64"};
  return r;
}

}  // namespace vpnservice
