// SqliteCheckpointer copies the service's write-ahead log into the database
// file on a thread and a connection of its own. SQLite's automatic
// checkpoint runs inside the commit that passes its threshold, so every few
// hundred hellos one of them waited for a thousand pages to be written and
// synced; here commits only tell the thread that the log has grown. A
// passive checkpoint never blocks a writer.
//
// The log is reused from its start only when a commit finds all of it
// copied, which a checkpoint running beside commits never leaves behind: the
// writer has added pages by the time it ends. So once the thread has copied
// nearly all of it, the next commit copies the rest itself, a few pages; and
// a log that reaches kMaxLogPages all the same (a thread that cannot keep
// up) is copied whole by the commit that finds it so, as SQLite would.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/store/sqlite_database.h"

namespace vpnservice {

class SqliteCheckpointer {
 public:
  // Log pages that make the next commit ask for a checkpoint: SQLite's own
  // threshold.
  static constexpr int kLogPages = 1000;
  // Pages the thread may leave behind for a commit to copy.
  static constexpr int kLeftPages = kLogPages / 4;
  // Pages past which a commit copies the log itself, however far the thread
  // has come.
  static constexpr int kMaxLogPages = 4 * kLogPages;

  // Opens its connection to `openPath` (`path` names the file in errors) and
  // starts the thread.
  static vpnproto::Result<std::unique_ptr<SqliteCheckpointer>> start(const std::string& path,
                                                                     const std::string& openPath);
  SqliteCheckpointer(const SqliteCheckpointer&) = delete;
  SqliteCheckpointer& operator=(const SqliteCheckpointer&) = delete;
  // Ends the thread after the checkpoint under way, if any.
  ~SqliteCheckpointer();

  // Makes `writer`'s commits ask for checkpoints and finish them; `writer`
  // must be closed before this ends.
  void watch(sqlite3* writer);

  // Checkpoints run so far (for tests).
  int checkpoints();

 private:
  explicit SqliteCheckpointer(SqliteDatabase own);
  static int onCommit(void* self, sqlite3* writer, const char* database, int logPages);
  void run();

  const SqliteDatabase own_;
  // Held by whoever checkpoints, the thread or a commit, so that a commit
  // that finishes the copy waits for the thread's pass instead of failing
  // beside it.
  std::mutex pass_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable wanted_;
  bool asked_ = false;
  bool stopping_ = false;
  int checkpoints_ = 0;
  // The log's pages and those copied at the end of the thread's last pass;
  // zero once a commit has copied the rest (the log then starts again).
  int passLogPages_ = 0;
  int passCopiedPages_ = 0;
  std::thread thread_;  // last: started when the rest is ready
};

}  // namespace vpnservice
