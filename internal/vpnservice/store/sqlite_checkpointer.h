// SqliteCheckpointer copies the service's write-ahead log into the database
// file on a thread and a connection of its own. SQLite's automatic
// checkpoint runs inside the commit that passes its threshold, so every few
// hundred hellos one of them waited for a thousand pages to be written and
// synced; here commits only tell the thread that the log has grown. A
// passive checkpoint never blocks a writer, and the log is reused from its
// start once a checkpoint has copied all of it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/vpnproto/error.h"

struct sqlite3;

namespace vpnservice {

class SqliteCheckpointer {
 public:
  // Log pages that make the next commit ask for a checkpoint: SQLite's own
  // threshold.
  static constexpr int kLogPages = 1000;

  // Opens its connection to `openPath` (`path` names the file in errors) and
  // starts the thread.
  static vpnproto::Result<std::unique_ptr<SqliteCheckpointer>> start(const std::string& path,
                                                                     const std::string& openPath);
  SqliteCheckpointer(const SqliteCheckpointer&) = delete;
  SqliteCheckpointer& operator=(const SqliteCheckpointer&) = delete;
  // Ends the thread after the checkpoint under way, if any.
  ~SqliteCheckpointer();

  // Makes `writer`'s commits ask for checkpoints instead of running them;
  // `writer` must be closed before this ends.
  void watch(sqlite3* writer);

  // Checkpoints run so far (for tests).
  int checkpoints();

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  using ConnectionPtr = std::unique_ptr<sqlite3, Closer>;

  explicit SqliteCheckpointer(ConnectionPtr own);
  static int onCommit(void* self, sqlite3* writer, const char* database, int logPages);
  void run();

  const ConnectionPtr own_;
  std::mutex mutex_;
  std::condition_variable wanted_;
  bool asked_ = false;
  bool stopping_ = false;
  int checkpoints_ = 0;
  std::thread thread_;  // last: started when the rest is ready
};

}  // namespace vpnservice
