#include "internal/vpnservice/store/postgres_pool.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vpnservice {

namespace {

void ignoreNotice(void*, const char*) {}

bool isLocalHost(std::string_view host) {
  return host.empty() || host.front() == '/' || host.front() == '@' || host == "localhost" ||
         host.starts_with("127.") || host == "::1" || host == "[::1]";
}

// True when every host the connection may reach is this machine.
bool onlyThisMachine(const PQconninfoOption* options) {
  std::string hosts;
  std::string addresses;
  for (const PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    if (std::strcmp(o->keyword, "host") == 0) hosts = o->val;
    if (std::strcmp(o->keyword, "hostaddr") == 0) addresses = o->val;
  }
  if (hosts.empty() && addresses.empty()) {
    const char* fromEnvironment = std::getenv("PGHOST");
    hosts = fromEnvironment ? fromEnvironment : "";
  }
  for (const std::string& list : {hosts, addresses}) {
    std::string_view rest = list;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (!isLocalHost(rest.substr(0, comma))) return false;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return true;
}

bool namesSslMode(const PQconninfoOption* options) {
  for (const PQconninfoOption* o = options; o->keyword; ++o)
    if (std::strcmp(o->keyword, "sslmode") == 0 && o->val && *o->val) return true;
  return std::getenv("PGSSLMODE") != nullptr;
}

}  // namespace

vpnproto::Result<PostgresPool::Parameters> PostgresPool::connectionParameters(
    const std::string& url, const StoreSettings& settings) {
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &parseError);
  if (!options) {
    // libpq's message may quote the URL, password and all.
    PQfreemem(parseError);
    return vpnproto::fail("postgresql: the database URL is not a valid postgresql:// URL");
  }
  const bool verifyServer = !onlyThisMachine(options) && !namesSslMode(options);
  PQconninfoFree(options);

  // Keywords before "dbname" are defaults the URL may change; those after
  // it hold whatever the URL says. (No connect_timeout: connecting is
  // bounded by the pool itself, which libpq leaves to a caller that
  // connects without blocking.)
  Parameters parameters = {
      {"application_name", "gatepass-service"},
      {"keepalives", "1"},
      {"keepalives_idle", std::to_string(settings.postgresKeepaliveIdle.count())},
      {"keepalives_interval", std::to_string(settings.postgresKeepaliveInterval.count())},
      {"keepalives_count", std::to_string(settings.postgresKeepaliveCount)},
  };
  if (verifyServer) parameters.emplace_back("sslmode", "verify-full");
  parameters.emplace_back("dbname", url);
  parameters.emplace_back("client_encoding", "UTF8");
  return parameters;
}

vpnproto::Result<std::unique_ptr<PostgresPool>> PostgresPool::open(const std::string& url,
                                                                   const StoreSettings& settings,
                                                                   bool readOnly) {
  auto parameters = connectionParameters(url, settings);
  if (!parameters) return std::unexpected(parameters.error());
  std::unique_ptr<PostgresPool> pool(new PostgresPool(std::move(*parameters), settings, readOnly));
  auto first = pool->connect(settings.postgresConnectTimeout,
                             std::chrono::steady_clock::now() + settings.postgresConnectTimeout);
  if (!first) return std::unexpected(first.error());
  pool->open_ = 1;
  pool->idle_.push_back(std::move(*first));
  return pool;
}

PostgresPool::PostgresPool(Parameters parameters, const StoreSettings& settings, bool readOnly)
    : parameters_(std::move(parameters)),
      settings_(settings),
      maxConnections_(settings.postgresConnections == 0 ? 1 : settings.postgresConnections),
      readOnly_(readOnly) {}

// Connecting without blocking, so that a server that accepts and then
// answers nothing (stopped, not ended) holds the caller only until `by`,
// `limit` after it began.
vpnproto::Result<ConnectionPtr> PostgresPool::connectBy(Deadline by,
                                                        std::chrono::milliseconds limit) const {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [keyword, value] : parameters_) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  ConnectionPtr connection(PQconnectStartParams(keywords.data(), values.data(), 1));
  if (!connection) return vpnproto::fail("postgresql: out of memory");
  PGconn* c = connection.get();
  // As libpq has it: before the first poll, as if it had asked to write.
  PostgresPollingStatusType polling =
      PQstatus(c) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK) {
    if (polling == PGRES_POLLING_FAILED)
      return vpnproto::fail("postgresql: " + oneLine(PQerrorMessage(c)));
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(by - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return vpnproto::fail("postgresql: no answer within " + std::to_string(limit.count()) +
                            " ms while connecting");
    // The socket may change from one poll to the next (another address).
    pollfd socket{PQsocket(c),
                  static_cast<short>(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int ready = ::poll(&socket, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR)
      return vpnproto::fail("postgresql: " + std::string(std::strerror(errno)));
    if (ready > 0) polling = PQconnectPoll(c);
  }
  return connection;
}

vpnproto::Result<std::unique_ptr<PostgresConnection>> PostgresPool::connect(
    std::chrono::milliseconds limit, Deadline callEnds) const {
  vpnproto::Result<ConnectionPtr> connection =
      connectBy(std::min(callEnds, std::chrono::steady_clock::now() + limit), limit);
  if (!connection) return std::unexpected(connection.error());
  // Notices ("relation already exists, skipping") are not for the service's
  // output.
  PQsetNoticeProcessor(connection->get(), ignoreNotice, nullptr);
  auto made = std::make_unique<PostgresConnection>(std::move(*connection),
                                                   settings_.postgresAnswerDeadline);
  made->beginCall(callEnds);
  // Set here rather than as options in the URL, which a URL's own options
  // would replace. Each statement is planned once, when first prepared:
  // left to choose, the server planned the trim of a busy prefix (and the
  // counting trigger's statements) again at every hello, a third of its
  // work, since a plan for any prefix looked dearer than one for this one.
  const auto ms = [](std::chrono::milliseconds time) { return std::to_string(time.count()); };
  if (vpnproto::Status status =
          made->runScript("SET statement_timeout = " + ms(settings_.postgresStatementTimeout) +
                          "; SET lock_timeout = " + ms(settings_.postgresLockTimeout) +
                          "; SET idle_in_transaction_session_timeout = " +
                          ms(settings_.postgresIdleInTransactionTimeout) +
                          "; SET plan_cache_mode = force_generic_plan" +
                          (readOnly_ ? "; SET default_transaction_read_only = on" : "")))
    return std::unexpected(*status);
  return made;
}

vpnproto::Result<std::unique_ptr<PostgresConnection>> PostgresPool::connectApart() const {
  // Made within a call's deadline, as a lent one is made, so that whoever
  // waits for its maker (a service stopping) waits no longer.
  const auto limit = std::min<std::chrono::milliseconds>(settings_.postgresAnswerDeadline,
                                                         settings_.postgresConnectTimeout);
  vpnproto::Result<std::unique_ptr<PostgresConnection>> connection =
      connect(limit, std::chrono::steady_clock::now() + limit);
  if (!connection) return connection;
  (*connection)->beginCall(std::chrono::steady_clock::now() + settings_.postgresAnswerDeadline);
  return connection;
}

vpnproto::Result<PostgresPool::Lease> PostgresPool::acquire() {
  std::unique_lock lock(mutex_);
  if (!released_.wait_for(lock, settings_.postgresConnectionWait,
                          [&] { return !idle_.empty() || open_ < maxConnections_; }))
    return vpnproto::fail("postgresql: all " + std::to_string(maxConnections_) +
                          " connections stayed busy for " +
                          std::to_string(settings_.postgresConnectionWait.count()) + " s");
  // The call begins: making a connection for it is part of it.
  const Deadline callEnds = std::chrono::steady_clock::now() + settings_.postgresAnswerDeadline;
  while (!idle_.empty()) {
    std::unique_ptr<PostgresConnection> connection = std::move(idle_.back());
    idle_.pop_back();
    if (connection->stillOpen()) {
      connection->beginCall(callEnds);
      return Lease(*this, std::move(connection));
    }
    --open_;
  }
  ++open_;
  lock.unlock();
  auto connection = connect(std::min<std::chrono::milliseconds>(settings_.postgresAnswerDeadline,
                                                                settings_.postgresConnectTimeout),
                            callEnds);
  if (!connection) {
    lock.lock();
    --open_;
    released_.notify_one();
    return std::unexpected(connection.error());
  }
  return Lease(*this, std::move(*connection));
}

// A connection that broke or was left inside a transaction is dropped; the
// next thread that needs one makes a new one.
void PostgresPool::release(std::unique_ptr<PostgresConnection> connection) {
  const bool reusable = connection->reusable();
  if (!reusable) connection.reset();
  std::lock_guard lock(mutex_);
  if (reusable)
    idle_.push_back(std::move(connection));
  else
    --open_;
  released_.notify_one();
}

}  // namespace vpnservice
