// What the store's tests share. Each test gets a fresh database: a SQLite
// file in a directory of its own, or a schema of its own on the test
// PostgreSQL server that scripts/test starts (GATEPASS_TEST_POSTGRES), which
// the tests share as they run at once (or on a server of the test's own,
// postgres_server.h); integer() and run() look behind the store. Beside it, the values the tests
// store and the checks they make of what a call returns.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

void PrintTo(const StoredAccount& a, std::ostream* out);
void PrintTo(const AccessRecord& r, std::ostream* out);

enum class Backend { kSqlite, kPostgres };
std::string_view nameOf(Backend backend);
void PrintTo(Backend backend, std::ostream* out);

class TestDatabase {
 public:
  virtual ~TestDatabase() = default;
  virtual std::string url() const = 0;
  // The first column of the query's one row.
  virtual std::int64_t integer(const std::string& sql) = 0;
  virtual void run(const std::string& sql) = 0;
};

class SqliteTestDatabase final : public TestDatabase {
 public:
  SqliteTestDatabase();
  ~SqliteTestDatabase() override;

  std::string url() const override { return directory_ + "/state.db"; }
  std::string directory() const { return directory_; }

  std::int64_t integer(const std::string& sql) override;
  void run(const std::string& sql) override;
  std::string text(const std::string& sql);

 private:
  template <class Use>
  void withDatabase(Use use);

  std::string directory_;
};

class PostgresTestDatabase final : public TestDatabase {
 public:
  explicit PostgresTestDatabase(const std::string& server);
  ~PostgresTestDatabase() override;

  std::string url() const override { return url_; }

  // The connections of this test's stores that wait for a lock.
  std::int64_t waitingForLocks();
  // Ends the connections of this test's stores, as a server restart would.
  void endConnections();
  // The connections of this test's stores the server holds.
  std::int64_t connections();

  std::int64_t integer(const std::string& sql) override;
  void run(const std::string& sql) override;

 private:
  std::string schema_;
  std::string url_;
  PGconn* connection_ = nullptr;
};

// The PostgreSQL rows run against the server scripts/test starts. Without
// one they are skipped (`skip` says why), except in CI, which skips nothing.
std::unique_ptr<TestDatabase> makeDatabase(Backend backend, std::string* skip);

std::unique_ptr<Store> openOk(const std::string& url, const StoreSettings& settings = {});

// Makes a fresh database what its first `steps` schema steps made it, as a
// service of that version left it: each step's own SQL, recorded in
// schema_version as its migration recorded it. A SQLite file is made by the
// store first, as the store wants it (its owner's alone).
void takeSchemaSteps(TestDatabase& database, Backend backend, int steps);

// A time `seconds` after a fixed moment of the tests.
WallTime at(int seconds);
StoredAccount account(std::string empNo);
AccessRecord record(std::string source, int second, std::string hostname = "pc-1");

template <class T>
T ok(vpnproto::Result<T> result) {
  EXPECT_TRUE(result) << result.error().text;
  return result ? std::move(*result) : T{};
}

inline void ok(const vpnproto::Status& status) { EXPECT_FALSE(status) << status->text; }

inline std::string errorOf(const vpnproto::Status& status) {
  return status ? status->text : "no error";
}

template <class T>
std::string errorOf(const vpnproto::Result<T>& result) {
  return result ? "no error" : result.error().text;
}

}  // namespace vpnservice
