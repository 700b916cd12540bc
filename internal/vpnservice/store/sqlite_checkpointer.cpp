#include "internal/vpnservice/store/sqlite_checkpointer.h"

#include <sqlite3.h>

#include <chrono>

namespace vpnservice {

namespace {

// How long the thread's connection waits for a lock another connection
// holds before this checkpoint gives up (the next commit asks again).
constexpr std::chrono::milliseconds kBusyTimeout{1000};

}  // namespace

vpnproto::Result<std::unique_ptr<SqliteCheckpointer>> SqliteCheckpointer::start(
    const std::string& path, const std::string& openPath) {
  // It reads the schema too: opened under the same rules as the store's own
  // connection.
  vpnproto::Result<SqliteDatabase> own = openSqliteDatabase(path, openPath, kBusyTimeout);
  if (!own) return std::unexpected(own.error());
  // This connection writes nothing of its own, so it checkpoints only when
  // asked; a first read makes it find the log (a checkpoint of a connection
  // that has not read yet copies nothing).
  sqlite3_wal_autocheckpoint(own->get(), 0);
  if (sqlite3_exec(own->get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
      SQLITE_OK)
    return vpnproto::fail(path + ": " + sqlite3_errmsg(own->get()));
  return std::unique_ptr<SqliteCheckpointer>(new SqliteCheckpointer(std::move(*own)));
}

SqliteCheckpointer::SqliteCheckpointer(SqliteDatabase own)
    : own_(std::move(own)), thread_([this] { run(); }) {}

SqliteCheckpointer::~SqliteCheckpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_one();
  thread_.join();
}

void SqliteCheckpointer::watch(sqlite3* writer) { sqlite3_wal_hook(writer, &onCommit, this); }

int SqliteCheckpointer::checkpoints() {
  std::lock_guard lock(mutex_);
  return checkpoints_;
}

int SqliteCheckpointer::onCommit(void* self, sqlite3* writer, const char*, int logPages) {
  if (logPages < kLogPages) return SQLITE_OK;
  auto* checkpointer = static_cast<SqliteCheckpointer*>(self);
  {
    std::lock_guard lock(checkpointer->mutex_);
    // A pass of an earlier log, before it started again, counted more pages
    // than this one has: it says nothing of this one.
    const bool nearlyCopied = checkpointer->passCopiedPages_ > 0 &&
                              checkpointer->passLogPages_ <= logPages &&
                              logPages - checkpointer->passCopiedPages_ <= kLeftPages;
    if (!nearlyCopied && logPages < kMaxLogPages) {
      checkpointer->asked_ = true;
      checkpointer->wanted_.notify_one();
      return SQLITE_OK;
    }
  }
  // Under the writer's own turn: no commit adds pages until this one has
  // copied the last, so the next commit starts the log again.
  {
    std::lock_guard pass(checkpointer->pass_);
    sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  std::lock_guard lock(checkpointer->mutex_);
  checkpointer->passLogPages_ = checkpointer->passCopiedPages_ = 0;
  return SQLITE_OK;
}

void SqliteCheckpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [this] { return asked_ || stopping_; });
    if (stopping_) return;
    asked_ = false;
    lock.unlock();
    // A busy or failed checkpoint leaves the log as it is; the next commit
    // past the threshold asks again.
    int logPages = 0;
    int copiedPages = 0;
    int result = SQLITE_OK;
    {
      std::lock_guard pass(pass_);
      result = sqlite3_wal_checkpoint_v2(own_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages,
                                         &copiedPages);
    }
    lock.lock();
    if (result == SQLITE_OK) {
      passLogPages_ = logPages;
      passCopiedPages_ = copiedPages;
    }
    ++checkpoints_;
  }
}

}  // namespace vpnservice
