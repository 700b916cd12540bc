// PostgresPool is PostgresStore's connections to the server: the libpq
// parameters a "postgresql://" URL and the settings give, and a small pool
// that lends them to the store's threads.
//
// At most `postgresConnections` are open at once, each made when first
// needed and dropped when it breaks or the server ends it; a thread waits
// for a free one at most `postgresConnectionWait`. Every connection is set
// up alike: TCP keepalives, the server's statement, lock and
// idle-in-transaction timeouts, and the answer deadline of
// postgres_connection.h, all from StoreSettings. A call's deadline begins
// when it takes a connection, and a connection made for a call is made
// within it (and within `postgresConnectTimeout`), so that a call ends by
// its deadline even when the server stops answering and every connection
// must be made anew; the first connection, made by open(), has
// `postgresConnectTimeout`.
//
// A server other than this machine's (not a socket, not a loopback address)
// is reached with sslmode=verify-full unless the URL names an sslmode.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/postgres_connection.h"

namespace vpnservice {

class PostgresPool {
 public:
  // libpq's keywords and values for a URL, in the order libpq takes them.
  using Parameters = std::vector<std::pair<std::string, std::string>>;
  static vpnproto::Result<Parameters> connectionParameters(const std::string& url,
                                                           const StoreSettings& settings);

  // Connects once, so that a wrong URL or an unreachable server shows at once.
  // `readOnly`: every connection's transactions are read-only, for a reader
  // whose role may only read.
  static vpnproto::Result<std::unique_ptr<PostgresPool>> open(const std::string& url,
                                                              const StoreSettings& settings,
                                                              bool readOnly = false);

  PostgresPool(const PostgresPool&) = delete;
  PostgresPool& operator=(const PostgresPool&) = delete;

  // A connection taken from the pool, given back when it ends.
  class Lease {
   public:
    Lease(PostgresPool& pool, std::unique_ptr<PostgresConnection> connection)
        : pool_(&pool), connection_(std::move(connection)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (connection_) pool_->release(std::move(connection_));
    }
    PostgresConnection& operator*() const { return *connection_; }
    PostgresConnection* operator->() const { return connection_.get(); }

   private:
    PostgresPool* pool_;
    std::unique_ptr<PostgresConnection> connection_;
  };

  // An idle connection that is still open, or a new one; fails when none is
  // free within the wait, or connecting fails.
  vpnproto::Result<Lease> acquire();

  // A new connection, set up as the pool's are and made within the answer
  // deadline and `postgresConnectTimeout`, that the pool neither lends nor
  // counts: one a caller keeps for itself (an admissions' watch, which
  // waits on it for notifications). Its first call ends by the answer
  // deadline.
  vpnproto::Result<std::unique_ptr<PostgresConnection>> connectApart() const;

 private:
  PostgresPool(Parameters parameters, const StoreSettings& settings, bool readOnly);

  using Deadline = PostgresConnection::Deadline;
  // A connection made within `limit` (and by `callEnds`), set up, its call
  // begun to end at `callEnds`.
  vpnproto::Result<std::unique_ptr<PostgresConnection>> connect(std::chrono::milliseconds limit,
                                                                Deadline callEnds) const;
  vpnproto::Result<ConnectionPtr> connectBy(Deadline by, std::chrono::milliseconds limit) const;
  void release(std::unique_ptr<PostgresConnection> connection);

  const Parameters parameters_;  // libpq's keywords and values, the URL among them
  const StoreSettings settings_;
  const std::size_t maxConnections_;
  const bool readOnly_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable released_;
  std::vector<std::unique_ptr<PostgresConnection>> idle_;
  std::size_t open_ = 0;  // idle, lent or being made
};

}  // namespace vpnservice
