#include "internal/vpnservice/store/sqlite_checkpointer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

namespace vpnservice {
namespace {

// A database in WAL mode with one table, in a directory of its own.
class LoggedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "gatepass-wal-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    path = (dir / "wal.db").string();
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode = WAL; CREATE TABLE t (v BLOB)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close_v2(writer);
    std::filesystem::remove_all(dir);
  }

  // A page or more a commit.
  void commitPage() {
    ASSERT_EQ(
        sqlite3_exec(writer, "INSERT INTO t VALUES (zeroblob(4000))", nullptr, nullptr, nullptr),
        SQLITE_OK);
  }

  std::filesystem::path dir;
  std::string path;
  sqlite3* writer = nullptr;
};

TEST_F(LoggedDatabase, TheCheckpointerCopiesTheLogIntoTheFileOnItsOwnThread) {
  {
    auto checkpointer = SqliteCheckpointer::start(path, path);
    ASSERT_TRUE(checkpointer) << checkpointer.error().text;
    (*checkpointer)->watch(writer);
    // A page or more a commit: the log passes the threshold, and only the
    // checkpointer copies it (the writer's own automatic checkpoint is off).
    const int commits = SqliteCheckpointer::kLogPages + 100;
    for (int i = 0; i < commits; ++i) ASSERT_NO_FATAL_FAILURE(commitPage());
    for (int waited = 0; (*checkpointer)->checkpoints() == 0 && waited < 1000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT((*checkpointer)->checkpoints(), 0);
    // The first checkpoint copied the log as it was when asked, a thousand
    // pages and more, into the database file: at least the rows of its
    // first few hundred commits (the table's root page is in every one).
    EXPECT_GT(std::filesystem::file_size(path),
              static_cast<std::uintmax_t>(SqliteCheckpointer::kLogPages) / 4 * 4096);
  }
}

TEST_F(LoggedDatabase, TheLogStaysBoundedWhileCommitsNeverPause) {
  auto checkpointer = SqliteCheckpointer::start(path, path);
  ASSERT_TRUE(checkpointer) << checkpointer.error().text;
  (*checkpointer)->watch(writer);
  // The log is reused from its start only when a commit finds all of it
  // copied, which a checkpoint beside commits that never pause does not do.
  const int commits = 8 * SqliteCheckpointer::kLogPages;
  for (int i = 0; i < commits; ++i) ASSERT_NO_FATAL_FAILURE(commitPage());
  const std::uintmax_t frame = 24 + 4096;
  EXPECT_LE(std::filesystem::file_size(path + "-wal"),
            32 + (SqliteCheckpointer::kMaxLogPages + 10) * frame);
}

}  // namespace
}  // namespace vpnservice
