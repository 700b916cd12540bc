// PostgresStore keeps the service's state in a PostgreSQL database that
// several instances of the service share, reached through libpq with a
// "postgresql://" URL (a password is better kept in PGPASSFILE or ~/.pgpass
// than in the URL, which others may see on the command line).
//
// Every operation that must be atomic across instances is one statement or
// one transaction: a challenge is used by an INSERT that does nothing when
// its identifier is there already, a failure is counted by an upsert that
// returns the new count, a login check counts its three failures by upserts
// that return what each counter held before (instances counting the same
// counter wait only for its row, for one round trip; nothing is shared by
// the whole fleet), and the records' bounds are kept inside the transaction
// that adds a batch of records, behind the lock on the row of record totals,
// so two instances never evict past a bound nor deadlock.
//
// A small pool of connections serves the threads (postgres_pool.h).
// Queries are parameterised, never text built from input.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class Params;
class PostgresPool;

class PostgresStore final : public Store {
 public:
  // Connects once, so that a wrong URL or an unreachable server shows at once.
  static vpnproto::Result<std::unique_ptr<PostgresStore>> open(const std::string& url,
                                                               const StoreSettings& settings,
                                                               StoreUse use = StoreUse::kService);

  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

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

  // postgres_admissions.cpp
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
  explicit PostgresStore(std::unique_ptr<PostgresPool> pool);

  // Runs `update` ($1 the employee number, $2 the value `value` adds) and,
  // when asked, ends the account's sessions (and, disabling it, its
  // admissions), in one transaction.
  enum class Ends { kNothing, kSessions, kSessionsAndAdmissions };
  vpnproto::Status changeAccount(std::string_view empNo, const char* update,
                                 const std::function<void(Params&)>& value, Ends ends);

  const std::unique_ptr<PostgresPool> pool_;
  std::mutex mutex_;  // guards challengeKey_
  std::string challengeKey_;
};

}  // namespace vpnservice
