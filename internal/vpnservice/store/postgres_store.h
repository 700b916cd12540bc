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
// A small pool of connections serves the threads: at most `connections` at
// once, each made when first needed and dropped when it breaks or the server
// ends it; a thread waits for a free one at most `connectionWait`. Queries
// are parameterised, never text built from input. Every number of the pool,
// the connections and the server's sessions comes from StoreSettings.
//
// A server other than this machine's (not a socket, not a loopback address)
// is reached with sslmode=verify-full unless the URL names an sslmode.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class Params;
class PostgresConnection;

class PostgresStore final : public Store {
 public:
  // Connects once, so that a wrong URL or an unreachable server shows at once.
  static vpnproto::Result<std::unique_ptr<PostgresStore>> open(const std::string& url,
                                                               const StoreSettings& settings);

  // libpq's keywords and values for a URL, in the order libpq takes them.
  using Parameters = std::vector<std::pair<std::string, std::string>>;
  static vpnproto::Result<Parameters> connectionParameters(const std::string& url,
                                                           const StoreSettings& settings);

  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  vpnproto::Status migrate() override;

  vpnproto::Result<std::optional<StoredAccount>> findAccount(std::string_view empNo) override;
  vpnproto::Result<std::vector<StoredAccount>> listAccounts() override;
  vpnproto::Status addAccount(const StoredAccount& account) override;
  vpnproto::Status removeAccount(std::string_view empNo) override;
  vpnproto::Status setPasswordHash(std::string_view empNo, std::string_view passwordHash) override;
  vpnproto::Status setDisabled(std::string_view empNo, bool disabled) override;

  vpnproto::Result<std::string> challengeKey() override;
  vpnproto::Result<bool> useChallenge(std::string_view id, WallTime expires) override;

  vpnproto::Result<CheckStart> beginCheck(std::string_view empNo, const FailureKeys& keys,
                                          WallTime now) override;
  vpnproto::Result<bool> endCheck(const CheckEnd& end) override;
  vpnproto::Result<std::int64_t> clearFailuresOfNumber(std::string_view empNo) override;
  vpnproto::Result<std::int64_t> clearFailuresOfSource(std::string_view sourcePrefix) override;

  vpnproto::Status addSession(std::string_view tokenHash, const Session& session) override;
  vpnproto::Result<std::optional<Session>> findSession(std::string_view tokenHash) override;
  vpnproto::Status removeSession(std::string_view tokenHash) override;

  std::vector<vpnproto::Result<std::int64_t>> addRecords(
      std::span<const AccessRecord* const> records, const RecordLimits& limits) override;
  vpnproto::Result<std::vector<AccessRecord>> recordsSince(WallTime since) override;
  vpnproto::Result<std::vector<AccessRecord>> recordsOf(std::string_view empNo,
                                                        WallTime since) override;

  vpnproto::Status expire(WallTime recordsBefore, WallTime recordsAfter, WallTime now) override;
  vpnproto::Result<std::int64_t> countRecords() override;

  class Lease;  // a connection taken from the pool, given back when it ends

 private:
  PostgresStore(Parameters parameters, const StoreSettings& settings);

  vpnproto::Result<std::unique_ptr<PostgresConnection>> connect() const;
  vpnproto::Result<Lease> acquire();
  void release(std::unique_ptr<PostgresConnection> connection);
  // Runs `update` ($1 the employee number, $2 the value `value` adds) and,
  // when asked, ends the account's sessions, in one transaction.
  vpnproto::Status changeAccount(std::string_view empNo, const char* update,
                                 const std::function<void(Params&)>& value, bool endSessions);

  const Parameters parameters_;  // libpq's keywords and values, the URL among them
  const StoreSettings settings_;
  const std::size_t maxConnections_;

  std::mutex mutex_;  // guards the pool and challengeKey_
  std::condition_variable released_;
  std::vector<std::unique_ptr<PostgresConnection>> idle_;
  std::size_t open_ = 0;  // idle, lent or being made
  std::string challengeKey_;
};

}  // namespace vpnservice
