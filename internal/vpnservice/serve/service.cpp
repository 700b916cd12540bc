#include "internal/vpnservice/serve/service.h"

#include "internal/common/file_bytes.h"
#include "internal/common/secret.h"
#include "internal/vpnproto/json_writer.h"
#include "internal/vpnservice/net/systemd_notify.h"
#include "internal/vpnservice/store/timed_store.h"

namespace vpnservice {

namespace {

// The health check's answer when the instance should be taken out.
HttpAnswer unhealthy(std::string_view cause) {
  std::string json = R"({"status":"unavailable","cause":)";
  vpnproto::appendJsonString(json, cause);
  json += '}';
  return jsonAnswer(503, std::move(json));
}

// The health check's answer while the instance stops: 404, the answer by
// which HAProxy drains a server without closing its sessions; any other
// balancer takes it as a failed check.
HttpAnswer stoppingAnswer() { return jsonAnswer(404, R"({"status":"stopping"})"); }

// The store's latency buckets, in seconds: from a local SQLite call to a
// PostgreSQL call that waits for a lock.
const std::vector<double> kStoreCallBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                              0.1,    0.25,  0.5,    1,     2.5,  5,     10};

vpnproto::Result<ServerCredentials> readCredentials(const ServeCommand& command) {
  ServerCredentials credentials;
  for (auto [file, text] : {std::pair{&command.certFile, &credentials.CertPem},
                            std::pair{&command.keyFile, &credentials.KeyPem},
                            std::pair{&command.clientCaFile, &credentials.ClientCaPem}}) {
    vpnproto::Result<std::string> read = common::readFileBytes(*file);
    if (!read) {
      common::wipe(credentials.KeyPem);
      return std::unexpected(read.error());
    }
    *text = std::move(*read);
  }
  return credentials;
}

}  // namespace

vpnproto::Result<Service::Tls> Service::readTls(const ServeCommand& command) {
  vpnproto::Result<ServerCredentials> credentials = readCredentials(command);
  if (!credentials) return std::unexpected(credentials.error());
  Tls tls;
  vpnproto::Result<TlsContextPtr> access = accessTlsContext(*credentials);
  vpnproto::Result<TlsContextPtr> page = pageTlsContext(*credentials);
  common::wipe(credentials->KeyPem);
  if (!access) return std::unexpected(access.error());
  if (!page) return std::unexpected(page.error());
  tls.access = std::move(*access);
  tls.page = std::move(*page);
  return tls;
}

vpnproto::Result<std::unique_ptr<Service>> Service::start(const ServeCommand& command,
                                                          common::Output& err) {
  vpnproto::Result<Tls> tls = readTls(command);
  if (!tls) return std::unexpected(tls.error());
  vpnproto::Result<std::unique_ptr<Store>> store =
      openStore(command.database, command.settings.store);
  if (!store) return std::unexpected(store.error());
  if (vpnproto::Status error = (*store)->migrate()) return std::unexpected(*error);
  std::unique_ptr<Service> service(new Service(command, err, std::move(*store), std::move(*tls)));
  if (vpnproto::Status error = service->open()) return std::unexpected(*error);
  return service;
}

Service::Service(const ServeCommand& command, common::Output& err, std::unique_ptr<Store> store,
                 Tls tls)
    : command_(command),
      log_(
          command.logFormat, [&err](std::string_view line) { common::printLine(err, {line}); },
          command.settings.log),
      metrics_(command.settings.monitoring.maxSeriesPerMetric),
      accessTls_(std::move(tls.access)),
      pageTls_(std::move(tls.page)),
      store_(std::make_unique<TimedStore>(
          std::move(store),
          [this](std::string_view call, std::chrono::steady_clock::duration took) {
            metrics_.observe("gatepass_store_call_seconds", {{"call", call}},
                             std::chrono::duration<double>(took).count());
          })),
      sweeper_(*store_, systemClock(), command.settings.store,
               [this](std::string_view line) {
                 log_.write("store", {{"message", line}});
               }),
      network_(command.settings.network, log_, metrics_),
      storePool_(command.settings.store.threads, command.settings.store.queue),
      logins_(*store_, storePool_, command.settings.logins),
      admissions_(command.settings.admissions.maxKept, systemClock()),
      admissionCheck_(admissions_),
      page_(*store_, logins_, storePool_, command.settings.page) {}

Service::~Service() = default;

vpnproto::Status Service::open() {
  countInMetrics();
  vpnproto::Result<std::vector<StoredAccount>> accounts = store_->listAccounts();
  if (!accounts) return accounts.error();
  logins_.noteAccounts(*accounts);
  vpnproto::Result<std::unique_ptr<AdmissionReader>> reader = AdmissionReader::start(
      *store_, admissions_, command_.settings.admissions, [this](std::string_view line) {
        log_.write("admissions", {{"message", line}});
      });
  if (!reader) return reader.error();
  admissionReader_ = std::move(*reader);
  vpnproto::Result<std::unique_ptr<AccessService>> access =
      AccessService::make(*store_, logins_, admissions_, command_.settings.access, storePool_);
  if (!access) return access.error();
  access_ = std::move(*access);

  const vpnproto::Result<std::string> accessUrl = openAccess();
  if (!accessUrl) return accessUrl.error();
  const vpnproto::Result<std::optional<std::string>> recordsUrl = openRecords();
  if (!recordsUrl) return recordsUrl.error();
  const vpnproto::Result<std::optional<std::string>> healthUrl = openHealth();
  if (!healthUrl) return healthUrl.error();
  log_.announce("gatepass-service: listening on " + *accessUrl + "/api/vpn/access with " +
                std::to_string(accounts->size()) + " account(s)");
  if (*recordsUrl) log_.announce("gatepass-service: records page on " + **recordsUrl + "/records");
  if (*healthUrl) log_.announce("gatepass-service: health check on " + **healthUrl + "/healthz");
  return std::nullopt;
}

// What the service counts beside the listeners' own metrics.
void Service::countInMetrics() {
  metrics_.histogram("gatepass_store_call_seconds", "Store calls, by call, in seconds.",
                     kStoreCallBounds);
  metrics_.gauge("gatepass_pool_queued", "Jobs waiting for a thread, by pool.");
  metrics_.gaugeReader("gatepass_pool_queued", {{"pool", "store"}},
                       [this] { return static_cast<double>(storePool_.queued()); });
  metrics_.gaugeReader("gatepass_pool_queued", {{"pool", "hashing"}},
                       [this] { return static_cast<double>(logins_.queuedChecks()); });
  metrics_.gauge("gatepass_records_kept", "Access records in the store, as last counted.");
  metrics_.counter("gatepass_password_checks_total",
                   "Passwords hashed, by the scheme of the account's stored hash (none: no such "
                   "account, or a damaged hash).");
  for (const std::optional<PasswordScheme> scheme :
       {std::optional<PasswordScheme>(), std::optional(PasswordScheme::kPbkdf2Sha256),
        std::optional(PasswordScheme::kArgon2id)}) {
    metrics_.counterReader(
        "gatepass_password_checks_total",
        {{"scheme", scheme ? passwordSchemeName(*scheme) : "none"}},
        [this, scheme] { return static_cast<double>(logins_.checksOf(scheme)); });
  }
  metrics_.counter("gatepass_password_rehashes_total",
                   "Admitted passwords whose hash was replaced by an Argon2id one.");
  metrics_.counterReader("gatepass_password_rehashes_total", {},
                         [this] { return static_cast<double>(logins_.rehashes()); });
  countAdmissionsInMetrics();
}

// The admissions as this instance's check holds them.
void Service::countAdmissionsInMetrics() {
  const auto count = [this](auto field) {
    return [this, field] { return static_cast<double>(field(admissions_.counts())); };
  };
  metrics_.gauge("gatepass_admissions_live", "Live admissions this instance's check holds.");
  metrics_.gaugeReader("gatepass_admissions_live", {},
                       count([](const AdmissionTable::Counts& c) { return c.live; }));
  metrics_.counter("gatepass_admissions_granted_total",
                   "Admissions this instance's logins granted or renewed.");
  metrics_.counterReader("gatepass_admissions_granted_total", {},
                         count([](const AdmissionTable::Counts& c) { return c.granted; }));
  metrics_.counter("gatepass_admissions_ended_total",
                   "Admissions ended, as this instance's check learned of them, by cause: "
                   "ended (by the employee), revoked, disabled (early ends of any instance or "
                   "command), lapsed (at their end).");
  for (const AdmissionEndCause cause :
       {AdmissionEndCause::kEnded, AdmissionEndCause::kRevoked, AdmissionEndCause::kDisabled}) {
    metrics_.counterReader("gatepass_admissions_ended_total",
                           {{"cause", admissionEndCauseName(cause)}},
                           count([cause](const AdmissionTable::Counts& c) {
                             return c.ended[static_cast<std::size_t>(cause)];
                           }));
  }
  metrics_.counterReader("gatepass_admissions_ended_total", {{"cause", "lapsed"}},
                         count([](const AdmissionTable::Counts& c) { return c.lapsed; }));
  metrics_.counter("gatepass_admissions_dropped_total",
                   "Live admissions this instance's check did not hold for lack of room "
                   "(their addresses are refused).");
  metrics_.counterReader("gatepass_admissions_dropped_total", {},
                         count([](const AdmissionTable::Counts& c) { return c.dropped; }));
}

// The access API's listener; its URL.
vpnproto::Result<std::string> Service::openAccess() {
  AccessService& api = *access_;
  const ListenAddress& where = command_.listen;
  const vpnproto::Result<int> port =
      network_.listen(where.address, where.port,
                      {.name = "access",
                       .tls = &accessTls_,
                       .routes = {{"POST", "/api/vpn/access",
                                   [&api](HttpRequest& request, const Peer& peer, HttpDone done) {
                                     api.handle(request, peer, std::move(done));
                                   }}},
                       .refusals = AccessService::refusal,
                       .readsProxyHeaders = true});
  if (!port) return std::unexpected(port.error());
  return listenerUrl("https", where.address, *port);
}

// The records page's listener, when one was asked for; its URL.
vpnproto::Result<std::optional<std::string>> Service::openRecords() {
  if (!command_.recordsListen) return std::nullopt;
  const ListenAddress& where = *command_.recordsListen;
  const vpnproto::Result<int> port = network_.listen(where.address, where.port,
                                                     {.name = "records",
                                                      .tls = &pageTls_,
                                                      .routes = page_.routes(),
                                                      .refusals = RecordsPage::refusal,
                                                      .readsProxyHeaders = true});
  if (!port) return std::unexpected(port.error());
  return listenerUrl("https", where.address, *port);
}

// The plain listener of the health check, the metrics and the gateways'
// admission check, when one was asked for; its URL. The first two answer
// within the store's deadline, late or not.
vpnproto::Result<std::optional<std::string>> Service::openHealth() {
  if (!command_.healthListen) return std::nullopt;
  const ListenAddress& where = *command_.healthListen;
  const std::chrono::milliseconds deadline = command_.settings.monitoring.storeDeadline;
  const std::string late =
      "the store did not answer within " + std::to_string(deadline.count()) + " ms";
  std::vector<Route> routes = {
      {"GET", "/healthz",
       [this](HttpRequest&, const Peer&, HttpDone done) { answerHealth(std::move(done)); },
       deadline, [late] { return unhealthy(late); }},
      {"GET", "/metrics",
       [this](HttpRequest&, const Peer&, HttpDone done) { answerMetrics(std::move(done)); },
       deadline, [this] { return metricsAnswer(); }},
      // From memory, on the network thread: no store call per check.
      {"GET",
       "/admission",
       [this](HttpRequest& request, const Peer&, HttpDone done) {
         done(admissionCheck_.answer(request), LogFields("admission"));
       },
       std::chrono::milliseconds(0),
       {},
       false}};
  const vpnproto::Result<int> port = network_.listen(where.address, where.port,
                                                     {.name = "health",
                                                      .routes = std::move(routes),
                                                      .refusals = AccessService::refusal,
                                                      .internal = true});
  if (!port) return std::unexpected(port.error());
  return listenerUrl("http", where.address, *port);
}

void Service::run() {
  notifySystemd("READY=1");
  network_.run([this](ProcessSignal signal) {
    if (signal == ProcessSignal::kReload) return reload();
    // A second stop signal does not wait.
    if (stopping_) return network_.stop();
    stopping_ = true;
    notifySystemd("STOPPING=1");
    network_.stopGracefully(command_.settings.network.stopTimeout);
  });
  storePool_.stop();
  // The interval ends with the service: its repeats are counted, not lost.
  log_.flushRepeats();
  log_.announce("gatepass-service: stopped");
}

// GET /healthz: 200 when the store counts its records, on the store pool
// like every request's store work, within the route's deadline; else 503
// with the cause; 404 once the service stops.
void Service::answerHealth(HttpDone done) {
  if (stopping_) return done(stoppingAnswer(), {});
  const bool queued = storePool_.tryPost([this, done] {
    const vpnproto::Result<std::int64_t> kept = store_->countRecords();
    if (!kept) return done(unhealthy("the store failed: " + kept.error().text), {});
    metrics_.set("gatepass_records_kept", {}, static_cast<double>(*kept));
    done(jsonAnswer(200, R"({"status":"ok"})"), {});
  });
  if (!queued) done(unhealthy("the store pool's queue is full"), {});
}

// GET /metrics: the records kept counted again when the store answers in
// time, then every metric.
void Service::answerMetrics(HttpDone done) {
  const bool queued = storePool_.tryPost([this, done] {
    if (const vpnproto::Result<std::int64_t> kept = store_->countRecords()) {
      metrics_.set("gatepass_records_kept", {}, static_cast<double>(*kept));
    }
    done(metricsAnswer(), {});
  });
  if (!queued) done(metricsAnswer(), {});
}

HttpAnswer Service::metricsAnswer() {
  HttpAnswer answer;
  answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
  answer.body = metrics_.text();
  return answer;
}

void Service::reload() {
  vpnproto::Result<Tls> tls = readTls(command_);
  if (!tls) {
    log_.write("reload_failed",
               {{"reason", tls.error().text}, {"kept", "the key pair and client CA in use"}});
    return;
  }
  accessTls_.replace(std::move(tls->access));
  pageTls_.replace(std::move(tls->page));
  log_.write("reload", {{"message", "server key pair and client CA read again"}});
}

}  // namespace vpnservice
