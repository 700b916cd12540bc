// SqliteStore keeps the service's state in one SQLite file on the machine.
//
// The file is created 0600 before SQLite opens it; a file that is itself a
// symbolic link, not a regular file, or that others may read or write is
// refused, since it holds password hashes and source addresses (a directory
// on the way may be a link). It is written in WAL mode: for the service
// with NORMAL syncs, so a commit survives a crash of the service and a power
// cut loses at most the last commits; for administration with FULL syncs,
// so an account change is on the disk before the command reports it. With
// secure deletion, what expire() deletes is overwritten in the file (and
// the log is emptied after it) rather than left in free pages. Several
// processes may share the file: a writer waits for another up to the
// settings' sqliteBusyTimeout.
//
// One connection serves every thread in turn; each operation holds it for a
// few statements, prepared once and bound, never text built from input.
// Records are written in batches (record_batcher.h); for the service, the
// log is copied into the file on a thread of its own
// (sqlite_checkpointer.h).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "internal/vpnservice/store/sqlite_checkpointer.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class SqliteConnection;  // the one connection and its prepared statements

class SqliteStore final : public Store {
 public:
  // Opens the file, creating it (and only it) when missing; an open that
  // fails leaves no file it made behind.
  static vpnproto::Result<std::unique_ptr<SqliteStore>> open(const std::string& path,
                                                             const StoreSettings& settings,
                                                             StoreUse use = StoreUse::kService);

  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  vpnproto::Status migrate() override;
  vpnproto::Result<std::int64_t> schemaVersion() override;

  vpnproto::Result<std::optional<StoredAccount>> findAccount(std::string_view empNo) override;
  vpnproto::Result<std::vector<StoredAccount>> listAccounts() override;
  vpnproto::Status addAccount(const StoredAccount& account) override;
  vpnproto::Status removeAccount(std::string_view empNo) override;
  vpnproto::Status setPasswordHash(std::string_view empNo, std::string_view passwordHash) override;
  vpnproto::Status setDisabled(std::string_view empNo, bool disabled) override;

  vpnproto::Result<PasswordScheme> passwordScheme() override;
  vpnproto::Status setPasswordScheme(PasswordScheme scheme) override;

  vpnproto::Result<std::string> challengeKey() override;
  vpnproto::Result<bool> useChallenge(std::string_view id, WallTime expires) override;

  vpnproto::Result<CheckStart> beginCheck(std::string_view empNo, const FailureKeys& keys,
                                          WallTime now) override;
  vpnproto::Result<CheckEnded> endCheck(const CheckEnd& end) override;
  vpnproto::Result<std::int64_t> clearFailuresOfNumber(std::string_view empNo) override;
  vpnproto::Result<std::int64_t> clearFailuresOfSource(std::string_view sourcePrefix) override;

  vpnproto::Status addSession(std::string_view tokenHash, const Session& session) override;
  vpnproto::Result<std::optional<Session>> findSession(std::string_view tokenHash) override;
  vpnproto::Status removeSession(std::string_view tokenHash) override;

  std::vector<RecordKept> addRecords(std::span<const AccessRecord* const> records,
                                     const RecordLimits& limits) override;
  vpnproto::Result<std::vector<AccessRecord>> recordsSince(WallTime since) override;
  vpnproto::Result<std::vector<AccessRecord>> recordsOf(std::string_view empNo,
                                                        WallTime since) override;

  // sqlite_admissions.cpp
  vpnproto::Result<LiveAdmissions> liveAdmissions(WallTime now, std::size_t most) override;
  vpnproto::Result<std::vector<StoredAdmission>> admissionsOf(std::string_view empNo,
                                                              WallTime now) override;
  vpnproto::Result<AdmissionCounter> admissionCounter() override;
  vpnproto::Result<AdmissionChanges> admissionChangesSince(std::int64_t since,
                                                           std::size_t most) override;
  vpnproto::Result<std::int64_t> endAdmissions(const AdmissionEnding& ending) override;
  vpnproto::Result<std::unique_ptr<AdmissionWatch>> watchAdmissions() override;

  vpnproto::Status expire(WallTime recordsBefore, WallTime recordsAfter, WallTime now) override;
  vpnproto::Result<std::int64_t> countRecords() override;

 private:
  SqliteStore(std::unique_ptr<SqliteCheckpointer> checkpointer,
              std::unique_ptr<SqliteConnection> connection, std::chrono::milliseconds pollInterval);
  // `path` names the file in errors; `openPath` is what SQLite opens.
  static vpnproto::Result<std::unique_ptr<SqliteConnection>> connect(const std::string& path,
                                                                     const std::string& openPath,
                                                                     const StoreSettings& settings,
                                                                     StoreUse use);

  std::mutex mutex_;  // guards connection_ and challengeKey_
  // Before the connection it watches, so that it ends after it; none for
  // administration, whose commands commit a few times and end.
  std::unique_ptr<SqliteCheckpointer> checkpointer_;
  std::unique_ptr<SqliteConnection> connection_;
  std::string challengeKey_;                      // once read
  const std::chrono::milliseconds pollInterval_;  // of the admissions' watches
};

}  // namespace vpnservice
