#include "internal/vpnservice/store/sqlite_checkpointer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

namespace vpnservice {
namespace {

TEST(SqliteCheckpointer, CopiesTheLogIntoTheFileOnItsOwnThread) {
  std::string pattern = (std::filesystem::temp_directory_path() / "gatepass-wal-XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(pattern.data());
  const std::string path = (dir / "wal.db").string();
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode = WAL; CREATE TABLE t (v BLOB)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  {
    auto checkpointer = SqliteCheckpointer::start(path, path);
    ASSERT_TRUE(checkpointer) << checkpointer.error().text;
    (*checkpointer)->watch(writer);
    // A page or more a commit: the log passes the threshold, and only the
    // checkpointer copies it (the writer's own automatic checkpoint is off).
    const int commits = SqliteCheckpointer::kLogPages + 100;
    for (int i = 0; i < commits; ++i) {
      ASSERT_EQ(
          sqlite3_exec(writer, "INSERT INTO t VALUES (zeroblob(4000))", nullptr, nullptr, nullptr),
          SQLITE_OK);
    }
    for (int waited = 0; (*checkpointer)->checkpoints() == 0 && waited < 1000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT((*checkpointer)->checkpoints(), 0);
    // The first checkpoint copied the log as it was when asked, a thousand
    // pages and more, into the database file: at least the rows of its
    // first few hundred commits (the table's root page is in every one).
    EXPECT_GT(std::filesystem::file_size(path),
              static_cast<std::uintmax_t>(SqliteCheckpointer::kLogPages) / 4 * 4096);
    sqlite3_close_v2(writer);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vpnservice
