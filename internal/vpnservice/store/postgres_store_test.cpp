// The PostgreSQL store's connections: the URL and the settings they are
// made from, and how calls fare when the server ends them or another
// instance holds what they need.
#include "internal/vpnservice/store/postgres_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/vpnservice/store/admission_follower.h"
#include "internal/vpnservice/store/postgres_pool.h"
#include "tests/support/postgres_server.h"
#include "tests/support/store_test_database.h"

namespace vpnservice {
namespace {

// A migrated store on a schema of its own on the test server.
class PostgresConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string skip;
    database = makeDatabase(Backend::kPostgres, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(database);
    store = openOk(database->url());
    ASSERT_TRUE(store);
    ok(store->migrate());
  }

  std::unique_ptr<TestDatabase> database;
  std::unique_ptr<Store> store;
};

TEST_F(PostgresConnections, OneTheServerEndedIsReplaced) {
  ok(store->addAccount(account("1001")));
  static_cast<PostgresTestDatabase&>(*database).endConnections();
  EXPECT_EQ(ok(store->findAccount("1001")), account("1001"));
}

// An instance frozen inside a transaction (stopped, cut off) holds its
// locks until the server ends it; another instance's calls fail meanwhile,
// and work again once it is gone.
TEST_F(PostgresConnections, ALockHeldElsewhereFailsACallWithinTheLockTimeout) {
  database->run("BEGIN");
  database->run("LOCK TABLE record_totals IN EXCLUSIVE MODE");
  EXPECT_EQ(errorOf(store->addRecord(record("192.0.2.1", 0), {})),
            "postgresql: canceling statement due to lock timeout");
  database->run("ROLLBACK");
  ok(store->addRecord(record("192.0.2.1", 0), {}));
}

// An instance frozen in the middle of a login check holds that check's
// counters (and here also the fleet-wide lock that checks once took): checks
// of other numbers from other sources go on at once; one that counts a held
// counter fails within the lock timeout, and works once the other is gone.
TEST_F(PostgresConnections, ALoginCheckFrozenElsewhereHoldsUpOnlyItsOwnCounters) {
  ok(store->addAccount(account("1001")));
  ok(store->beginCheck("2002", failureKeys("2002", "198.51.100.7"), at(10)));
  database->run("BEGIN");
  database->integer("SELECT 0 FROM pg_advisory_xact_lock(7449363237673464579)");
  EXPECT_EQ(database->integer(
                "SELECT count FROM failures WHERE key = 'ip:198.51.100.7'::bytea FOR UPDATE"),
            1);

  const CheckStart elsewhere =
      ok(store->beginCheck("1001", failureKeys("1001", "192.0.2.1"), at(20)));
  EXPECT_EQ(elsewhere.account, account("1001"));
  const FailureKeys sameSource = failureKeys("3003", "198.51.100.7");
  EXPECT_EQ(errorOf(store->beginCheck("3003", sameSource, at(20))),
            "postgresql: canceling statement due to lock timeout");
  database->run("ROLLBACK");
  EXPECT_EQ(ok(store->beginCheck("3003", sameSource, at(30))).source, (Failures{1, at(10)}));
}

TEST_F(PostgresConnections, AllOfThemEndedAreReplacedForEveryKindOfCall) {
  ok(store->addAccount(account("1001")));
  const std::int64_t first = ok(store->addRecord(record("192.0.2.1", 0), {}));
  static_cast<PostgresTestDatabase&>(*database).endConnections();
  // A pipelined batch, a transaction and a single statement, each on a
  // connection made anew.
  EXPECT_GT(ok(store->addRecord(record("192.0.2.1", 1), {})), first);
  ok(store->setDisabled("1001", true));
  ok(store->countRecords());
}

// A watch's connection the server ended breaks the wait, which says why;
// the follower then reads all again, listening on a new connection.
TEST_F(PostgresConnections, AnAdmissionsWatchTheServerEndedFailsAndAFullReadListensAgain) {
  ok(store->addAccount(account("1001")));
  std::unique_ptr<common::Wakeup> interrupt = std::move(*common::Wakeup::make());
  AdmissionFollower follower(*store, 100);
  ok(follower.readAll(at(0)));
  static_cast<PostgresTestDatabase&>(*database).endConnections();
  EXPECT_TRUE(errorOf(follower.readChanges(std::chrono::seconds(5), *interrupt))
                  .starts_with("postgresql: "));
  EXPECT_TRUE(ok(follower.readChanges(std::chrono::seconds(0), *interrupt)).readAll);
  ok(follower.readAll(at(0)));
  CheckEnd grant;
  grant.grant = AdmissionGrant{*common::parseIpAddress("192.0.2.1"), "1001", at(0), at(3600)};
  ok(store->endCheck(grant));
  EXPECT_EQ(ok(follower.readChanges(std::chrono::seconds(5), *interrupt)).rows.size(), 1u);
}

// A call held up by a lock ends by the first of the deadlines the settings
// give that runs out: the server's on the statement or on the lock wait, or
// the instance's own on the answer.
TEST_F(PostgresConnections, ACallHeldUpEndsByTheDeadlineItsSettingsGive) {
  using std::chrono::milliseconds;
  const struct {
    milliseconds statement, lock, answer;
    std::string error;
  } cases[] = {
      {milliseconds(300), milliseconds(60000), milliseconds(60000),
       "postgresql: canceling statement due to statement timeout"},
      {milliseconds(60000), milliseconds(300), milliseconds(60000),
       "postgresql: canceling statement due to lock timeout"},
      {milliseconds(60000), milliseconds(60000), milliseconds(300),
       "postgresql: no answer within 300 ms"},
  };
  database->run("BEGIN");
  database->run("LOCK TABLE record_totals IN EXCLUSIVE MODE");
  for (const auto& c : cases) {
    StoreSettings settings;
    settings.postgresStatementTimeout = c.statement;
    settings.postgresLockTimeout = c.lock;
    settings.postgresAnswerDeadline = c.answer;
    std::unique_ptr<Store> held = openOk(database->url(), settings);
    ASSERT_TRUE(held);
    EXPECT_EQ(errorOf(held->addRecord(record("192.0.2.1", 0), {})), c.error);
  }
  database->run("ROLLBACK");
}

TEST_F(PostgresConnections, ACallWaitsForAConnectionNoLongerThanTheSettingsSay) {
  StoreSettings settings;
  settings.postgresConnections = 1;
  settings.postgresConnectionWait = std::chrono::seconds(1);
  std::unique_ptr<Store> one = openOk(database->url(), settings);
  ASSERT_TRUE(one);
  auto& server = static_cast<PostgresTestDatabase&>(*database);
  database->run("BEGIN");
  database->run("LOCK TABLE record_totals IN EXCLUSIVE MODE");
  std::thread holder([&] { ok(one->addRecord(record("192.0.2.1", 0), {})); });
  for (int tries = 0; tries < 1000 && server.waitingForLocks() == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(errorOf(one->countRecords()), "postgresql: all 1 connections stayed busy for 1 s");
  database->run("ROLLBACK");
  holder.join();
}

// A server that stops answering (stopped, not ended: its sockets stay
// open, the kernel takes new connections for it): a call ends by its answer
// deadline, on the connection it had, and so does every call after it, each
// on the connection it tries to make instead; a store opened meanwhile
// gives up by its connect timeout. Once the server goes on, calls work at
// once, on a new connection, and the ones given up are gone.
TEST(PostgresServerStopped, EveryCallEndsByItsAnswerDeadlineAndTheStoreWorksOnceItGoesOn) {
  using std::chrono::milliseconds;
  testsupport::PostgresServer server;
  ASSERT_FALSE(server.url().empty());
  PostgresTestDatabase database(server.url());
  StoreSettings settings;
  settings.postgresAnswerDeadline = milliseconds(1000);
  std::unique_ptr<Store> store = openOk(database.url(), settings);
  ASSERT_TRUE(store);
  ok(store->migrate());
  ok(store->addAccount(account("1001")));

  const auto endsInTime = [](auto call, const std::string& error) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf(call()), error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(1800)) << error;
  };
  server.freeze();
  endsInTime([&] { return store->countRecords(); }, "postgresql: no answer within 1000 ms");
  const std::string connecting = "postgresql: no answer within 1000 ms while connecting";
  endsInTime([&] { return store->addRecord(record("192.0.2.1", 0), {}); }, connecting);
  StoreSettings opening;
  opening.postgresConnectTimeout = std::chrono::seconds(1);
  endsInTime([&] { return openStore(database.url(), opening); }, connecting);
  server.thaw();

  EXPECT_EQ(ok(store->countRecords()), 0);
  EXPECT_EQ(ok(store->findAccount("1001")), account("1001"));
  for (int tries = 0; tries < 100 && database.connections() > 1; ++tries)
    std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(database.connections(), 1);
}

// --- choosing the store

TEST(OpenStore, APostgresqlUrlIsReachedAtOnce) {
  for (const char* url : {"postgresql://127.0.0.1:1/gatepass", "postgres://127.0.0.1:1/gatepass"}) {
    const std::string error = errorOf(openStore(url, StoreSettings{}));
    EXPECT_TRUE(
        error.starts_with("postgresql: connection to server at \"127.0.0.1\", port 1 failed"))
        << error;
  }
}

TEST(OpenStore, AnUnreadableUrlIsRefusedWithoutShowingIt) {
  EXPECT_EQ(
      errorOf(openStore("postgresql://gatepass:s3cret@db.example/gatepass?%zz=1", StoreSettings{})),
      "postgresql: the database URL is not a valid postgresql:// URL");
}

TEST(OpenStore, AServerElsewhereIsReachedOnlyWithItsCertificateVerified) {
  using Parameters = PostgresPool::Parameters;
  auto parametersOf = [](const std::string& url) {
    return ok(PostgresPool::connectionParameters(url, StoreSettings{}));
  };
  const Parameters defaults = {{"application_name", "gatepass-service"},
                               {"keepalives", "1"},
                               {"keepalives_idle", "10"},
                               {"keepalives_interval", "5"},
                               {"keepalives_count", "3"}};
  auto with = [&](Parameters more, const std::string& url) {
    Parameters all = defaults;
    all.insert(all.end(), more.begin(), more.end());
    all.insert(all.end(), {{"dbname", url}, {"client_encoding", "UTF8"}});
    return all;
  };
  for (const char* url :
       {"postgresql://db.example/gatepass", "postgres://gatepass@[2001:db8::5]:5433/gatepass",
        "postgresql://localhost,db.example/gatepass",
        "postgresql:///gatepass?host=/run/postgresql&hostaddr=192.0.2.5"})
    EXPECT_EQ(parametersOf(url), with({{"sslmode", "verify-full"}}, url)) << url;
  for (const char* url :
       {"postgresql:///gatepass", "postgresql://localhost/gatepass",
        "postgresql://127.0.0.1:5433/gatepass", "postgresql://[::1]/gatepass",
        "postgresql:///gatepass?host=/run/postgresql", "postgresql://db.example/g?sslmode=require"})
    EXPECT_EQ(parametersOf(url), with({}, url)) << url;
}

TEST(OpenStore, TheKeepalivesAreTheSettings) {
  StoreSettings settings;
  settings.postgresKeepaliveIdle = std::chrono::seconds(30);
  settings.postgresKeepaliveInterval = std::chrono::seconds(7);
  settings.postgresKeepaliveCount = 9;
  const std::string url = "postgresql:///gatepass";
  EXPECT_EQ(ok(PostgresPool::connectionParameters(url, settings)),
            (PostgresPool::Parameters{{"application_name", "gatepass-service"},
                                      {"keepalives", "1"},
                                      {"keepalives_idle", "30"},
                                      {"keepalives_interval", "7"},
                                      {"keepalives_count", "9"},
                                      {"dbname", url},
                                      {"client_encoding", "UTF8"}}));
}

}  // namespace
}  // namespace vpnservice
