// The SQLite store's own file: how it is made, checked, locked and cleaned.
#include "internal/vpnservice/store/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/store_test_database.h"

namespace vpnservice {
namespace {

namespace fs = std::filesystem;

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SqliteFile : public testing::Test {
 protected:
  SqliteTestDatabase database_;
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

// --- choosing the store

TEST(OpenStore, AnythingElseIsASqliteFile) {
  SqliteTestDatabase database;
  std::unique_ptr<Store> store = openOk(database.url());
  ASSERT_TRUE(store);
  EXPECT_NE(dynamic_cast<SqliteStore*>(store.get()), nullptr);
  EXPECT_EQ(errorOf(openStore("", StoreSettings{})), "no database file named");
}

}  // namespace
}  // namespace vpnservice
