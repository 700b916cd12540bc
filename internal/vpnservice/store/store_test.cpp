#include "internal/vpnservice/store/store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include "internal/vpnservice/store/postgres_pool.h"
#include "internal/vpnservice/store/postgres_store.h"
#include "internal/vpnservice/store/sqlite_store.h"

namespace vpnservice {

void PrintTo(const StoredAccount& a, std::ostream* out) {
  *out << "{" << a.empNo << ", " << a.name << ", " << a.department << ", " << a.passwordHash << ", "
       << (a.disabled ? "disabled" : "enabled") << "}";
}

void PrintTo(const AccessRecord& r, std::ostream* out) {
  *out << "{id " << r.id << ", " << r.time.time_since_epoch().count() << ", " << r.sourceAddress
       << ", " << r.device.Hostname << ", " << r.device.Username << ", outcome "
       << static_cast<int>(r.outcome) << ", " << r.reason << ", " << r.empNo << "}";
}

namespace {

namespace fs = std::filesystem;

enum class Backend { kSqlite, kPostgres };

std::string_view nameOf(Backend backend) {
  return backend == Backend::kSqlite ? "Sqlite" : "Postgres";
}

void PrintTo(Backend backend, std::ostream* out) { *out << nameOf(backend); }

constexpr const char* kPostgresVariable = "GATEPASS_TEST_POSTGRES";

WallTime at(int seconds) {
  return WallTime(std::chrono::seconds(1'800'000'000) + std::chrono::seconds(seconds));
}

template <class T>
T ok(vpnproto::Result<T> result) {
  EXPECT_TRUE(result) << result.error().text;
  return result ? std::move(*result) : T{};
}

void ok(const vpnproto::Status& status) { EXPECT_FALSE(status) << status->text; }

std::string errorOf(const vpnproto::Status& status) { return status ? status->text : "no error"; }

template <class T>
std::string errorOf(const vpnproto::Result<T>& result) {
  return result ? "no error" : result.error().text;
}

std::string temporaryDirectory() {
  std::string name = (fs::temp_directory_path() / "gatepass-store-XXXXXX").string();
  if (!::mkdtemp(name.data())) ADD_FAILURE() << "mkdtemp failed";
  return name;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh database for one test: a SQLite file in a directory of its own, or
// a schema of its own on the test PostgreSQL server, which the tests share
// (they run at once). integer() and run() look behind the store.
class TestDatabase {
 public:
  virtual ~TestDatabase() = default;
  virtual std::string url() const = 0;
  virtual std::int64_t integer(const std::string& sql) = 0;
  virtual void run(const std::string& sql) = 0;
};

class SqliteDatabase final : public TestDatabase {
 public:
  SqliteDatabase() : directory_(temporaryDirectory()) {}
  ~SqliteDatabase() override { fs::remove_all(directory_); }

  std::string url() const override { return directory_ + "/state.db"; }
  std::string directory() const { return directory_; }

  std::int64_t integer(const std::string& sql) override {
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
  void run(const std::string& sql) override {
    withDatabase([&](sqlite3* db) {
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sql << ": " << sqlite3_errmsg(db);
    });
  }
  std::string text(const std::string& sql) {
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

 private:
  template <class F>
  void withDatabase(F use) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(url().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    use(db);
    sqlite3_close(db);
  }

  std::string directory_;
};

class PostgresDatabase final : public TestDatabase {
 public:
  explicit PostgresDatabase(const std::string& server) {
    static std::atomic<int> made{0};
    schema_ = "store_test_" + std::to_string(::getpid()) + "_" + std::to_string(made++);
    url_ = server + (server.find('?') == std::string::npos ? "?" : "&") +
           "options=-csearch_path%3D" + schema_ + "&application_name=" + schema_;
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
  ~PostgresDatabase() override {
    if (PQstatus(connection_) == CONNECTION_OK) run("DROP SCHEMA " + schema_ + " CASCADE");
    PQfinish(connection_);
  }

  std::string url() const override { return url_; }

  // The connections of this test's stores that wait for a lock.
  std::int64_t waitingForLocks() {
    return integer("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + schema_ +
                   "' AND wait_event_type = 'Lock'");
  }

  // Ends the connections of this test's stores, as a server restart would.
  void endConnections() {
    EXPECT_GT(integer("SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity "
                      "WHERE application_name = '" +
                      schema_ + "'"),
              0);
  }

  std::int64_t integer(const std::string& sql) override {
    PGresult* result = PQexec(connection_, sql.c_str());
    std::int64_t value = -1;
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
      value = std::atoll(PQgetvalue(result, 0, 0));
    else
      ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    PQclear(result);
    return value;
  }
  void run(const std::string& sql) override {
    PGresult* result = PQexec(connection_, sql.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK)
        << sql << ": " << PQresultErrorMessage(result);
    PQclear(result);
  }

 private:
  std::string schema_;
  std::string url_;
  PGconn* connection_ = nullptr;
};

// The PostgreSQL rows run against the server scripts/test starts. Without
// one they are skipped, except in CI, which skips nothing.
std::unique_ptr<TestDatabase> makeDatabase(Backend backend, std::string* skip) {
  if (backend == Backend::kSqlite) return std::make_unique<SqliteDatabase>();
  const char* server = std::getenv(kPostgresVariable);
  if (server && *server) return std::make_unique<PostgresDatabase>(server);
  const char* ci = std::getenv("CI");
  if (ci && std::string_view(ci) == "true") {
    ADD_FAILURE() << kPostgresVariable << " is not set, and CI skips nothing";
  } else {
    *skip = std::string(kPostgresVariable) +
            " is not set: scripts/test starts a PostgreSQL server and sets it";
  }
  return nullptr;
}

std::unique_ptr<Store> openOk(const std::string& url, const StoreSettings& settings = {}) {
  auto store = openStore(url, settings);
  EXPECT_TRUE(store) << store.error().text;
  return store ? std::move(*store) : nullptr;
}

StoredAccount account(std::string empNo) {
  return StoredAccount{empNo, "Li Lei " + empNo, "R&D", "pbkdf2-sha256$600000$c2FsdA$aGFzaA",
                       false};
}

AccessRecord record(std::string source, int second, std::string hostname = "pc-1") {
  AccessRecord r;
  r.time = at(second);
  r.sourceAddress = std::move(source);
  r.device = vpnproto::Device{"linux", "amd64", std::move(hostname),      "lilei", "Li Lei",
                              "1000",  "1000",  "Linux pc-1 6.1.0 x86_64"};
  return r;
}

class StoreTest : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string skip;
    database_ = makeDatabase(GetParam(), &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(database_);
    store_ = openOk(database_->url());
    ASSERT_TRUE(store_);
    ASSERT_FALSE(store_->migrate());
  }

  // Adds the record and gives it back as the store keeps it.
  AccessRecord added(AccessRecord r, const RecordLimits& limits = {}) {
    r.id = ok(store_->addRecord(r, limits));
    return r;
  }

  // What endCheck is given to set a record's outcome and nothing else.
  static CheckEnd outcomeOf(std::int64_t id, Outcome outcome, std::string reason,
                            std::string empNo) {
    return CheckEnd{{}, {}, id, outcome, std::move(reason), std::move(empNo)};
  }

  std::vector<std::int64_t> idsSince(WallTime since) {
    std::vector<std::int64_t> ids;
    for (const AccessRecord& r : ok(store_->recordsSince(since))) ids.push_back(r.id);
    return ids;
  }

  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<Store> store_;
};

// --- accounts

TEST_P(StoreTest, AccountsAreAddedFoundListedChangedAndRemoved) {
  EXPECT_EQ(ok(store_->findAccount("1001")), std::nullopt);
  ok(store_->addAccount(account("1002")));
  ok(store_->addAccount(account("1001")));
  EXPECT_EQ(ok(store_->findAccount("1001")), account("1001"));
  EXPECT_EQ(ok(store_->listAccounts()), (std::vector{account("1001"), account("1002")}));

  StoredAccount changed = account("1001");
  changed.passwordHash = "pbkdf2-sha256$1$bmV3$bmV3";
  changed.disabled = true;
  ok(store_->setPasswordHash("1001", changed.passwordHash));
  ok(store_->setDisabled("1001", true));
  EXPECT_EQ(ok(store_->findAccount("1001")), changed);

  ok(store_->removeAccount("1001"));
  EXPECT_EQ(ok(store_->findAccount("1001")), std::nullopt);
  EXPECT_EQ(ok(store_->listAccounts()), std::vector{account("1002")});
}

TEST_P(StoreTest, ATakenNumberOrAMissingAccountIsAnError) {
  ok(store_->addAccount(account("1001")));
  EXPECT_EQ(errorOf(store_->addAccount(account("1001"))),
            "an account with employee number 1001 exists");
  EXPECT_EQ(errorOf(store_->setPasswordHash("1003", "pbkdf2-sha256$1$bmV3$bmV3")),
            "no account with employee number 1003");
  EXPECT_EQ(errorOf(store_->removeAccount("1003")), "no account with employee number 1003");
}

TEST_P(StoreTest, AnEmployeeNumberThatIsNotTextNamesNoAccount) {
  EXPECT_EQ(ok(store_->findAccount(std::string("1001\0x", 6))), std::nullopt);
  EXPECT_EQ(ok(store_->findAccount("\xff\xfe")), std::nullopt);
  EXPECT_EQ(errorOf(store_->addAccount(account(std::string("10\0"
                                                           "01",
                                                           5)))),
            "an account's fields must be UTF-8 text without NUL");
}

TEST_P(StoreTest, ANewPasswordDisablingOrRemovalEndsTheAccountsSessions) {
  for (const char* empNo : {"1001", "1002", "1003", "1004"}) {
    ok(store_->addAccount(account(empNo)));
    ok(store_->addSession(std::string("token-") + empNo, Session{empNo, at(600)}));
  }
  ok(store_->setDisabled("1001", false));
  ok(store_->setPasswordHash("1002", "pbkdf2-sha256$1$bmV3$bmV3"));
  ok(store_->setDisabled("1003", true));
  ok(store_->removeAccount("1004"));

  EXPECT_EQ(ok(store_->findSession("token-1001")), (Session{"1001", at(600)}));
  EXPECT_EQ(ok(store_->findSession("token-1002")), std::nullopt);
  EXPECT_EQ(ok(store_->findSession("token-1003")), std::nullopt);
  EXPECT_EQ(ok(store_->findSession("token-1004")), std::nullopt);
}

TEST_P(StoreTest, SettingThePasswordOrDisablingChangesOnlyThatField) {
  ok(store_->addAccount(account("1001")));
  ok(store_->addSession("token-1", Session{"1001", at(600)}));
  ok(store_->setDisabled("1001", true));
  EXPECT_EQ(ok(store_->findSession("token-1")), std::nullopt);
  ok(store_->addSession("token-2", Session{"1001", at(600)}));
  ok(store_->setPasswordHash("1001", "pbkdf2-sha256$1$bmV3$bmV3"));
  EXPECT_EQ(ok(store_->findSession("token-2")), std::nullopt);
  StoredAccount expected = account("1001");
  expected.passwordHash = "pbkdf2-sha256$1$bmV3$bmV3";
  expected.disabled = true;
  EXPECT_EQ(ok(store_->findAccount("1001")), expected);
  ok(store_->addSession("token-3", Session{"1001", at(600)}));
  ok(store_->setDisabled("1001", false));
  expected.disabled = false;
  EXPECT_EQ(ok(store_->findAccount("1001")), expected);
  EXPECT_EQ(ok(store_->findSession("token-3")), (Session{"1001", at(600)}));
  EXPECT_EQ(errorOf(store_->setPasswordHash("1003", "x")), "no account with employee number 1003");
  EXPECT_EQ(errorOf(store_->setDisabled("1003", true)), "no account with employee number 1003");
}

// --- challenges

TEST_P(StoreTest, TheChallengeKeyIsMadeOnceForEveryInstance) {
  const std::string key = ok(store_->challengeKey());
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(ok(store_->challengeKey()), key);
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  EXPECT_EQ(ok(other->challengeKey()), key);
}

TEST_P(StoreTest, AChallengeIsUsedOnce) {
  const std::string id("challenge\0\xff", 11);
  EXPECT_TRUE(ok(store_->useChallenge(id, at(300))));
  EXPECT_FALSE(ok(store_->useChallenge(id, at(300))));
  EXPECT_TRUE(ok(store_->useChallenge("challenge", at(300))));
}

TEST_P(StoreTest, AChallengeUsedAtOnceByTwoInstancesIsTrueExactlyOnce) {
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  constexpr int kChallenges = 20;
  constexpr int kThreadsPerInstance = 4;
  std::atomic<int> trues[kChallenges] = {};
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * kThreadsPerInstance; ++t) {
    Store* store = t % 2 ? other.get() : store_.get();
    threads.emplace_back([&, store] {
      for (int c = 0; c < kChallenges; ++c) {
        auto used = store->useChallenge("challenge-" + std::to_string(c), at(300));
        if (!used) ++errors;
        if (used && *used) ++trues[c];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(errors, 0);
  for (int c = 0; c < kChallenges; ++c) EXPECT_EQ(trues[c], 1) << "challenge " << c;
}

// --- throttling

// Each check sees the counters as the checks before it left them.
TEST_P(StoreTest, FailuresAreCountedPerKeyAndCleared) {
  const FailureKeys keys = failureKeys("1001", "192.0.2.1");
  const FailureKeys elsewhere = failureKeys("1002", "127.0.0.2");
  EXPECT_EQ(ok(store_->beginCheck("1001", keys, at(10))).number, Failures{});
  EXPECT_EQ(ok(store_->beginCheck("1001", keys, at(20))).number, (Failures{1, at(10)}));
  const CheckStart other = ok(store_->beginCheck("1002", elsewhere, at(30)));
  EXPECT_EQ(other.source, Failures{});
  EXPECT_EQ(other.number, Failures{});
  EXPECT_EQ(ok(store_->beginCheck("1001", keys, at(40))).number, (Failures{2, at(20)}));
  ok(store_->endCheck({{}, {keys.number}, std::nullopt, {}, {}, {}}));
  const CheckStart cleared = ok(store_->beginCheck("1001", keys, at(50)));
  EXPECT_EQ(cleared.number, Failures{});
  EXPECT_EQ(cleared.source, (Failures{3, at(40)}));
  EXPECT_EQ(ok(store_->beginCheck("1002", elsewhere, at(60))).source, (Failures{1, at(30)}));
}

TEST_P(StoreTest, ALoginCheckCountsFirstAndSettlesAfter) {
  ok(store_->addAccount(account("1001")));
  const FailureKeys keys = failureKeys("1001", "192.0.2.1");
  const CheckStart first = ok(store_->beginCheck("1001", keys, at(10)));
  EXPECT_EQ(first.account, account("1001"));
  EXPECT_EQ(first.numberFromSource, Failures{});
  // The second sees the first's failure counted in all three.
  const CheckStart second = ok(store_->beginCheck("1001", keys, at(20)));
  for (const Failures& counted : {second.numberFromSource, second.source, second.number}) {
    EXPECT_EQ(counted, (Failures{1, at(10)}));
  }
  EXPECT_EQ(ok(store_->beginCheck("9999", failureKeys("9999", "192.0.2.1"), at(30))).account,
            std::nullopt);
  // An admission takes its failure back from the source and forgets the
  // number's, and the record takes the outcome, once.
  const std::int64_t id = ok(store_->addRecord(record("192.0.2.1", 15), {}));
  CheckEnd admitted{{{keys.source, at(20)}},
                    {keys.numberFromSource, keys.number},
                    id,
                    Outcome::kAdmitted,
                    "",
                    "1001"};
  EXPECT_TRUE(ok(store_->endCheck(admitted)));
  EXPECT_FALSE(ok(store_->endCheck(admitted)));
  const CheckStart next = ok(store_->beginCheck("1001", keys, at(40)));
  EXPECT_EQ(next.source, (Failures{1, at(20)}));
  EXPECT_EQ(next.numberFromSource, Failures{});
  EXPECT_EQ(next.number, Failures{});
  EXPECT_EQ(ok(store_->recordsSince(at(0)))[0].outcome, Outcome::kAdmitted);
  // A counter taken back to nothing goes: the number's, counted once since
  // it was forgotten.
  EXPECT_EQ(database_->integer("SELECT count(*) FROM failures"), 5);
  EXPECT_TRUE(ok(store_->endCheck({{{keys.number, at(0)}}, {}, std::nullopt, {}, {}, {}})));
  EXPECT_EQ(database_->integer("SELECT count(*) FROM failures"), 4);
}

// Each check counts its failure in one step with reading what was there:
// checks of two instances at once each see a different count before theirs.
TEST_P(StoreTest, LoginChecksCountedAtOnceByTwoInstancesEachSeeTheOthers) {
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  const FailureKeys keys = failureKeys("1001", "192.0.2.1");
  std::mutex seenMutex;
  std::map<std::string, std::vector<int>> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    Store* store = t % 2 ? other.get() : store_.get();
    threads.emplace_back([&, store, t] {
      for (int i = 0; i < 10; ++i) {
        const CheckStart start = ok(store->beginCheck("1001", keys, at(t * 10 + i)));
        std::lock_guard lock(seenMutex);
        seen["pair"].push_back(start.numberFromSource.count);
        seen["ip"].push_back(start.source.count);
        seen["emp"].push_back(start.number.count);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> eachOnce(80);
  std::iota(eachOnce.begin(), eachOnce.end(), 0);
  for (auto& [counter, counts] : seen) {
    std::ranges::sort(counts);
    EXPECT_EQ(counts, eachOnce) << counter;
  }
  const CheckStart last = ok(store_->beginCheck("1001", keys, at(80)));
  for (const Failures& counted : {last.numberFromSource, last.source, last.number})
    EXPECT_EQ(counted.count, 80);
}

TEST_P(StoreTest, ClearsTheFailuresOfANumberOrOfASource) {
  const std::pair<std::string, std::string> checks[] = {{"1001", "192.0.2.1"},
                                                        {"1001", "2001:db8::/64"},
                                                        {"1002", "192.0.2.1"},
                                                        {"11001", "192.0.2.3"},
                                                        {"1002", "192.0.2.11"}};
  for (const auto& [empNo, source] : checks) {
    ok(store_->beginCheck(empNo, failureKeys(empNo, source), at(10)));
  }
  // What the next check of each finds.
  auto next = [&](const std::string& empNo, const std::string& source) {
    return ok(store_->beginCheck(empNo, failureKeys(empNo, source), at(20)));
  };
  EXPECT_EQ(ok(store_->clearFailuresOfNumber("1001")), 3);
  const CheckStart cleared = next("1001", "2001:db8::/64");
  EXPECT_EQ(cleared.numberFromSource, Failures{});
  EXPECT_EQ(cleared.number, Failures{});
  EXPECT_EQ(next("11001", "192.0.2.3").numberFromSource.count, 1);
  EXPECT_EQ(ok(store_->clearFailuresOfSource("192.0.2.1")), 2);
  const CheckStart otherSource = next("1002", "192.0.2.11");
  EXPECT_EQ(otherSource.numberFromSource.count, 1);
  EXPECT_EQ(otherSource.number.count, 2);
  const CheckStart clearedSource = next("1002", "192.0.2.1");
  EXPECT_EQ(clearedSource.source, Failures{});
  EXPECT_EQ(clearedSource.numberFromSource, Failures{});
}

// --- sessions

TEST_P(StoreTest, SessionsAreFoundUntilRemoved) {
  const std::string hash(32, '\xa5');
  EXPECT_EQ(ok(store_->findSession(hash)), std::nullopt);
  ok(store_->addSession(hash, Session{"1001", at(900)}));
  EXPECT_EQ(ok(store_->findSession(hash)), (Session{"1001", at(900)}));
  ok(store_->removeSession(hash));
  EXPECT_EQ(ok(store_->findSession(hash)), std::nullopt);
}

// --- records

TEST_P(StoreTest, ARecordKeepsEveryFieldAndItsOutcomeIsSetOnce) {
  AccessRecord r = added(record("2001:db8::7", 0));
  EXPECT_EQ(ok(store_->recordsSince(at(0))), std::vector{r});

  EXPECT_TRUE(ok(store_->endCheck(outcomeOf(r.id, Outcome::kRefused, "wrong password", "1001"))));
  EXPECT_FALSE(ok(store_->endCheck(outcomeOf(r.id, Outcome::kAdmitted, "", "1001"))));
  EXPECT_FALSE(ok(store_->endCheck(outcomeOf(r.id + 1000, Outcome::kAdmitted, "", "1001"))));
  r.outcome = Outcome::kRefused;
  r.reason = "wrong password";
  r.empNo = "1001";
  EXPECT_EQ(ok(store_->recordsSince(at(0))), std::vector{r});

  AccessRecord lone = record("127.0.0.2", 1);
  lone.device = {};
  lone.outcome = Outcome::kThrottled;
  lone.reason = "too many failures";
  lone.empNo = "1002";
  lone = added(lone);
  EXPECT_EQ(ok(store_->recordsSince(at(0))), (std::vector{r, lone}));
  EXPECT_EQ(errorOf(store_->endCheck(outcomeOf(lone.id, Outcome::kNoLogin, "", ""))),
            "no outcome to set");
}

TEST_P(StoreTest, CountsTheRecordsKept) {
  EXPECT_EQ(ok(store_->countRecords()), 0);
  added(record("127.0.0.2", 0));
  added(record("127.0.0.3", 1));
  EXPECT_EQ(ok(store_->countRecords()), 2);
}

TEST_P(StoreTest, RecordsComeOldestFirstAllOrOneEmployees) {
  AccessRecord late = added(record("127.0.0.1", 20));
  AccessRecord early = added(record("127.0.0.1", 10));
  AccessRecord old = added(record("127.0.0.1", 0));
  AccessRecord other = added(record("127.0.0.1", 15));
  ok(store_->endCheck(outcomeOf(late.id, Outcome::kAdmitted, "", "1001")));
  ok(store_->endCheck(outcomeOf(early.id, Outcome::kRefused, "wrong password", "1001")));
  ok(store_->endCheck(outcomeOf(old.id, Outcome::kAdmitted, "", "1001")));
  ok(store_->endCheck(outcomeOf(other.id, Outcome::kAdmitted, "", "1002")));

  EXPECT_EQ(idsSince(at(10)), (std::vector{early.id, other.id, late.id}));
  std::vector<std::int64_t> ids;
  for (const AccessRecord& r : ok(store_->recordsOf("1001", at(10)))) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector{early.id, late.id}));
}

TEST_P(StoreTest, RecordTextsAreCutAtACharacterAndMadeWellFormed) {
  RecordLimits limits;
  limits.maxFieldBytes = 9;
  AccessRecord r = record("127.0.0.1", 0);
  r.device.Hostname = "主机名称";                  // 12 bytes: cut to three characters
  r.device.Username = std::string("a\0b\xff", 4);  // NUL dropped, 0xFF replaced
  r.empNo = std::string(200, '7');
  r.id = ok(store_->addRecord(r, limits));
  ok(store_->endCheck(
      outcomeOf(r.id, Outcome::kRefused, std::string(300, 'r'), std::string(300, '8'))));

  const std::vector<AccessRecord> kept = ok(store_->recordsSince(at(0)));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].device.Hostname, "主机名");
  EXPECT_EQ(kept[0].device.Username, "ab\xEF\xBF\xBD");
  EXPECT_EQ(kept[0].device.Uname, "Linux pc-");
  EXPECT_EQ(kept[0].reason, std::string(kMaxRecordNoteBytes, 'r'));
  EXPECT_EQ(kept[0].empNo, std::string(kMaxRecordNoteBytes, '8'));
  EXPECT_EQ(ok(store_->recordsOf(std::string(300, '8'), at(0))).size(), 1u);
}

TEST_P(StoreTest, ASourcePushesOutOnlyItsOwnOldestRecords) {
  const std::size_t size = storedRecordBytes(record("192.0.2.1", 0));
  RecordLimits limits;
  limits.maxBytesPerSource = 3 * size;
  const AccessRecord b1 = added(record("192.0.2.2", 0), limits);
  std::vector<std::int64_t> a;
  for (int i = 1; i <= 5; ++i) a.push_back(added(record("192.0.2.1", i), limits).id);
  const AccessRecord b2 = added(record("192.0.2.2", 6), limits);
  EXPECT_EQ(idsSince(at(0)), (std::vector{b1.id, a[2], a[3], a[4], b2.id}));
}

TEST_P(StoreTest, ASourcePastItsBoundFreesASixteenthOfItAtOnce) {
  const std::size_t size = storedRecordBytes(record("192.0.2.1", 0));
  RecordLimits limits;
  limits.maxBytesPerSource = 32 * size;
  std::vector<std::int64_t> a;
  for (int i = 0; i < 33; ++i) a.push_back(added(record("192.0.2.1", i), limits).id);
  // The 33rd passed the bound by one record; two more fit in the sixteenth.
  EXPECT_EQ(idsSince(at(0)), std::vector(a.begin() + 3, a.end()));
  // So the next two are kept without a trim, and the third trims again.
  for (int i = 33; i < 36; ++i) a.push_back(added(record("192.0.2.1", i), limits).id);
  EXPECT_EQ(idsSince(at(0)).size(), 36u - 6u);
  EXPECT_EQ(idsSince(at(0)).front(), a[6]);
}

TEST_P(StoreTest, AtTheTotalBoundAPrefixLosesOnlyItsOwnRecords) {
  const std::size_t size = storedRecordBytes(record("192.0.2.1", 0));
  RecordLimits limits;
  limits.maxBytesTotal = 5 * size;
  const std::int64_t b1 = added(record("192.0.2.2", 0), limits).id;
  const std::int64_t c1 = added(record("192.0.2.3", 1), limits).id;
  std::vector<std::int64_t> a;
  for (int i = 2; i <= 7; ++i) a.push_back(added(record("192.0.2.1", i), limits).id);
  // The flood from 192.0.2.1 pushed out its own oldest, never b1 or c1.
  EXPECT_EQ(idsSince(at(0)), (std::vector{b1, c1, a[3], a[4], a[5]}));
  // c's new record takes c's own oldest; d, holding nothing, keeps nothing.
  const std::int64_t c2 = added(record("192.0.2.3", 8), limits).id;
  EXPECT_EQ(idsSince(at(0)), (std::vector{b1, a[3], a[4], a[5], c2}));
  EXPECT_EQ(errorOf(store_->addRecord(record("192.0.2.4", 9), limits)),
            "the records of 192.0.2.4 fill their share of the records' bounds: the record is "
            "not kept");
  EXPECT_EQ(idsSince(at(0)), (std::vector{b1, a[3], a[4], a[5], c2}));
  EXPECT_EQ(database_->integer("SELECT bytes FROM record_totals"),
            static_cast<std::int64_t>(5 * size));
}

TEST_P(StoreTest, AnIpv6SourceCountsByItsSlash64) {
  const std::size_t size = storedRecordBytes(record("2001:db8::1", 0));
  RecordLimits limits;
  limits.maxBytesPerSource = 2 * size + size / 2;
  const std::int64_t other = added(record("2001:db8:0:1::1", 0), limits).id;
  std::vector<std::int64_t> same;
  for (int i = 1; i <= 4; ++i)
    same.push_back(added(record("2001:db8::" + std::to_string(i), i), limits).id);
  EXPECT_EQ(idsSince(at(0)), (std::vector{other, same[2], same[3]}));
}

TEST_P(StoreTest, ARecordLargerThanItsBoundIsRefused) {
  RecordLimits limits;
  limits.maxBytesPerSource = storedRecordBytes(record("192.0.2.1", 0)) - 1;
  EXPECT_EQ(errorOf(store_->addRecord(record("192.0.2.1", 0), limits)),
            "a record of " + std::to_string(limits.maxBytesPerSource + 1) +
                " bytes is larger than the records' bounds");
  EXPECT_EQ(idsSince(at(0)), std::vector<std::int64_t>{});
}

TEST_P(StoreTest, BoundsHoldWhenTwoInstancesAddAtOnce) {
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  const std::size_t size = storedRecordBytes(record("192.0.2.1", 0));
  RecordLimits limits;
  limits.maxBytesPerSource = 6 * size;
  limits.maxBytesTotal = 10 * size;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    Store* store = t % 2 ? other.get() : store_.get();
    threads.emplace_back([store, t, &limits] {
      // Once all records fill their bound, a source's new record may not be kept.
      for (int i = 0; i < 15; ++i) {
        const std::string source = "192.0.2." + std::to_string(t % 3);
        auto added = store->addRecord(record(source, t * 100 + i), limits);
        if (!added) {
          EXPECT_EQ(added.error().text, "the records of " + source +
                                            " fill their share of the records' bounds: the "
                                            "record is not kept");
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::map<std::string, std::size_t> perSource;
  for (const AccessRecord& r : ok(store_->recordsSince(at(0)))) perSource[r.sourceAddress] += size;
  std::size_t total = 0;
  for (const auto& [source, bytes] : perSource) {
    EXPECT_LE(bytes, limits.maxBytesPerSource) << source;
    total += bytes;
  }
  EXPECT_LE(total, limits.maxBytesTotal);
  EXPECT_GE(total, limits.maxBytesTotal - 2 * size);
  EXPECT_EQ(database_->integer("SELECT bytes FROM record_totals"),
            static_cast<std::int64_t>(total));
}

// --- expiry

TEST_P(StoreTest, ExpiryDeletesWhatIsPastKeeping) {
  const AccessRecord old = added(record("192.0.2.1", 0));
  const AccessRecord kept = added(record("192.0.2.1", 3600));
  const AccessRecord ahead = added(record("192.0.2.1", 3701));
  const AccessRecord lastKept = added(record("192.0.2.1", 3700));
  ok(store_->beginCheck("1002", failureKeys("1002", "192.0.2.1"), at(10)));
  ok(store_->beginCheck("1001", failureKeys("1001", "192.0.2.2"), at(3600)));
  ok(store_->useChallenge("ran-out", at(299)));
  ok(store_->useChallenge("in-use", at(300)));
  ok(store_->addSession("ran-out", Session{"1001", at(299)}));
  ok(store_->addSession("in-use", Session{"1001", at(300)}));

  ok(store_->expire(at(3600), at(3700), at(300)));

  EXPECT_EQ(idsSince(at(0)), (std::vector{kept.id, lastKept.id}));
  const CheckStart gone = ok(store_->beginCheck("1002", failureKeys("1002", "192.0.2.1"), at(300)));
  EXPECT_EQ(gone.source, Failures{});
  EXPECT_EQ(gone.number, Failures{});
  EXPECT_EQ(ok(store_->beginCheck("1001", failureKeys("1001", "192.0.2.2"), at(300))).number,
            (Failures{1, at(3600)}));
  EXPECT_EQ(ok(store_->findSession("ran-out")), std::nullopt);
  EXPECT_EQ(ok(store_->findSession("in-use")), (Session{"1001", at(300)}));
  EXPECT_FALSE(ok(store_->useChallenge("in-use", at(300))));
  // Gone from the tables themselves, and from what the bounds count.
  EXPECT_EQ(database_->integer("SELECT count(*) FROM records"), 2);
  EXPECT_EQ(database_->integer("SELECT count(*) FROM used_challenges"), 1);
  EXPECT_EQ(database_->integer("SELECT bytes FROM record_totals"),
            static_cast<std::int64_t>(storedRecordBytes(kept) + storedRecordBytes(lastKept)));
  (void)old;
  (void)ahead;
}

// --- migrations

TEST_P(StoreTest, MigratingAgainKeepsEverything) {
  ok(store_->addAccount(account("1001")));
  ok(store_->migrate());
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  ok(other->migrate());
  EXPECT_EQ(ok(store_->listAccounts()), std::vector{account("1001")});
  EXPECT_EQ(database_->integer("SELECT count(*) FROM schema_version"), 3);
}

TEST_P(StoreTest, TwoInstancesMigrateAFreshDatabaseAtOnce) {
  std::string skip;
  std::unique_ptr<TestDatabase> fresh = makeDatabase(GetParam(), &skip);
  ASSERT_TRUE(fresh);
  std::unique_ptr<Store> first = openOk(fresh->url());
  std::unique_ptr<Store> second = openOk(fresh->url());
  ASSERT_TRUE(first && second);
  vpnproto::Status firstStatus;
  vpnproto::Status secondStatus;
  std::thread a([&] { firstStatus = first->migrate(); });
  std::thread b([&] { secondStatus = second->migrate(); });
  a.join();
  b.join();
  ok(firstStatus);
  ok(secondStatus);
  ok(first->addAccount(account("1001")));
  EXPECT_EQ(ok(second->findAccount("1001")), account("1001"));
}

TEST_P(StoreTest, ASchemaNewerThanTheProgramIsRefused) {
  database_->run("INSERT INTO schema_version (version, applied_us) VALUES (99, 0)");
  EXPECT_EQ(errorOf(store_->migrate()),
            "the database's schema is version 99, newer than this program's 3");
}

// --- health

TEST_P(StoreTest, TheRecordCountAnswersOnlyForAMigratedDatabase) {
  ok(store_->countRecords());
  std::string skip;
  std::unique_ptr<TestDatabase> fresh = makeDatabase(GetParam(), &skip);
  ASSERT_TRUE(fresh);
  std::unique_ptr<Store> unmigrated = openOk(fresh->url());
  ASSERT_TRUE(unmigrated);
  EXPECT_NE(errorOf(unmigrated->countRecords()), "no error");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const testing::TestParamInfo<Backend>& row) {
                           return std::string(nameOf(row.param));
                         });

// --- the SQLite file

class SqliteFile : public testing::Test {
 protected:
  SqliteDatabase database_;
};

TEST_F(SqliteFile, IsCreatedForItsOwnerOnlyWhateverTheUmask) {
  const mode_t old = ::umask(0);
  std::unique_ptr<Store> store = openOk(database_.url());
  ::umask(old);
  ASSERT_TRUE(store);
  ok(store->migrate());
  struct stat info {};
  ASSERT_EQ(::stat(database_.url().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((database_.url() + "-wal").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(database_.text("PRAGMA journal_mode"), "wal");
}

TEST_F(SqliteFile, ASymbolicLinkIsRefused) {
  const std::string target = database_.directory() + "/elsewhere.db";
  fs::create_symlink(target, database_.url());
  EXPECT_EQ(errorOf(openStore(database_.url(), StoreSettings{})),
            database_.url() + ": is a symbolic link; name the database file itself");
  EXPECT_FALSE(fs::exists(target));
}

// systemd's StateDirectory= with DynamicUser= reaches the state directory
// through a link into private/.
TEST_F(SqliteFile, OpensInADirectoryReachedThroughALink) {
  const fs::path base(database_.directory());
  fs::create_directories(base / "d/private/state");
  fs::create_directory_symlink("private/state", base / "d/state");
  const std::string path = (base / "d/state/g.db").string();
  std::unique_ptr<Store> store = openOk(path);
  ASSERT_TRUE(store);
  ok(store->migrate());
  ok(store->addAccount(account("1001")));
  struct stat info {};
  ASSERT_EQ(::lstat((base / "d/private/state/g.db").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  store.reset();
  store = openOk(path);
  ASSERT_TRUE(store);
  EXPECT_EQ(ok(store->findAccount("1001")), account("1001"));
}

TEST_F(SqliteFile, AFailedOpenLeavesNoFileBehind) {
  // SQLite cannot make its log where a directory stands in its way.
  fs::create_directory(database_.url() + "-wal");
  const std::string error = errorOf(openStore(database_.url(), StoreSettings{}));
  EXPECT_TRUE(error.starts_with(database_.url() + ": ")) << error;
  EXPECT_FALSE(fs::exists(database_.url()));
  EXPECT_FALSE(fs::exists(database_.url() + "-shm"));
  EXPECT_TRUE(fs::is_directory(database_.url() + "-wal"));
}

TEST_F(SqliteFile, AFileOthersMayReadIsRefused) {
  std::ofstream(database_.url()).close();
  fs::permissions(database_.url(), fs::perms(0644));
  EXPECT_EQ(errorOf(openStore(database_.url(), StoreSettings{})),
            database_.url() +
                ": others may read or write it (mode 0644), and it holds password hashes: "
                "chmod 600 it");
}

TEST_F(SqliteFile, ADirectoryIsRefused) {
  fs::create_directory(database_.url());
  EXPECT_EQ(errorOf(openStore(database_.url(), StoreSettings{})),
            "open " + database_.url() + ": Is a directory");
}

// Here the lock is held for a second: a writer with the default busy timeout
// would wait for it and succeed.
TEST_F(SqliteFile, AWriterWaitsForAnothersLockNoLongerThanTheSettingsSay) {
  StoreSettings settings;
  settings.sqliteBusyTimeout = std::chrono::milliseconds(100);
  std::unique_ptr<Store> store = openOk(database_.url(), settings);
  ASSERT_TRUE(store);
  ok(store->migrate());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database_.url().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(errorOf(store->addRecord(record("192.0.2.1", 0), {})),
            database_.url() + ": database is locked");
  release.join();
  sqlite3_close(other);
  ok(store->addRecord(record("192.0.2.1", 0), {}));
}

TEST_F(SqliteFile, KeepsEverythingAcrossARestart) {
  std::string key;
  std::int64_t id = 0;
  {
    std::unique_ptr<Store> store = openOk(database_.url());
    ASSERT_TRUE(store);
    ok(store->migrate());
    ok(store->addAccount(account("1001")));
    key = ok(store->challengeKey());
    ok(store->useChallenge("used", at(300)));
    ok(store->beginCheck("1001", failureKeys("1001", "192.0.2.1"), at(10)));
    id = ok(store->addRecord(record("192.0.2.1", 0), {}));
  }
  std::unique_ptr<Store> store = openOk(database_.url());
  ASSERT_TRUE(store);
  ok(store->migrate());
  EXPECT_EQ(ok(store->findAccount("1001")), account("1001"));
  EXPECT_EQ(ok(store->challengeKey()), key);
  EXPECT_FALSE(ok(store->useChallenge("used", at(300))));
  EXPECT_EQ(ok(store->beginCheck("1001", failureKeys("1001", "192.0.2.1"), at(20))).number,
            (Failures{1, at(10)}));
  AccessRecord r = record("192.0.2.1", 0);
  r.id = id;
  EXPECT_EQ(ok(store->recordsSince(at(0))), std::vector{r});
}

TEST_F(SqliteFile, AnExpiredRecordLeavesNoTraceInTheFiles) {
  std::unique_ptr<Store> store = openOk(database_.url());
  ASSERT_TRUE(store);
  ok(store->migrate());
  const std::string marker = "marker-host-7f3a9c";
  ok(store->addRecord(record("198.51.100.77", 0, marker), {}));
  ok(store->addRecord(record("192.0.2.1", 3600), {}));
  auto traces = [&] {
    int found = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string bytes = fileBytes(database_.url() + suffix);
      found += bytes.find(marker) != std::string::npos;
      found += bytes.find("198.51.100.77") != std::string::npos;
    }
    return found;
  };
  EXPECT_GT(traces(), 0);
  ok(store->expire(at(3600), at(7200), at(0)));
  EXPECT_EQ(traces(), 0);
}

// --- the PostgreSQL connections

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
  static_cast<PostgresDatabase&>(*database).endConnections();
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
  static_cast<PostgresDatabase&>(*database).endConnections();
  // A pipelined batch, a transaction and a single statement, each on a
  // connection made anew.
  EXPECT_GT(ok(store->addRecord(record("192.0.2.1", 1), {})), first);
  ok(store->setDisabled("1001", true));
  ok(store->countRecords());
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
  auto& server = static_cast<PostgresDatabase&>(*database);
  database->run("BEGIN");
  database->run("LOCK TABLE record_totals IN EXCLUSIVE MODE");
  std::thread holder([&] { ok(one->addRecord(record("192.0.2.1", 0), {})); });
  for (int tries = 0; tries < 1000 && server.waitingForLocks() == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(errorOf(one->countRecords()), "postgresql: all 1 connections stayed busy for 1 s");
  database->run("ROLLBACK");
  holder.join();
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
  const Parameters defaults = {
      {"connect_timeout", "10"},    {"application_name", "gatepass-service"},
      {"keepalives", "1"},          {"keepalives_idle", "10"},
      {"keepalives_interval", "5"}, {"keepalives_count", "3"}};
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

TEST(OpenStore, TheConnectTimeoutAndTheKeepalivesAreTheSettings) {
  StoreSettings settings;
  settings.postgresConnectTimeout = std::chrono::seconds(3);
  settings.postgresKeepaliveIdle = std::chrono::seconds(30);
  settings.postgresKeepaliveInterval = std::chrono::seconds(7);
  settings.postgresKeepaliveCount = 9;
  const std::string url = "postgresql:///gatepass";
  EXPECT_EQ(ok(PostgresPool::connectionParameters(url, settings)),
            (PostgresPool::Parameters{{"connect_timeout", "3"},
                                      {"application_name", "gatepass-service"},
                                      {"keepalives", "1"},
                                      {"keepalives_idle", "30"},
                                      {"keepalives_interval", "7"},
                                      {"keepalives_count", "9"},
                                      {"dbname", url},
                                      {"client_encoding", "UTF8"}}));
}

TEST(OpenStore, AnythingElseIsASqliteFile) {
  SqliteDatabase database;
  std::unique_ptr<Store> store = openOk(database.url());
  ASSERT_TRUE(store);
  EXPECT_NE(dynamic_cast<SqliteStore*>(store.get()), nullptr);
  EXPECT_EQ(errorOf(openStore("", StoreSettings{})), "no database file named");
}

}  // namespace
}  // namespace vpnservice
