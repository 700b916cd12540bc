#include "internal/vpnservice/admin/service.h"

#include "internal/common/file_bytes.h"
#include "internal/common/secret.h"
#include "internal/vpnservice/access/reply_encoding.h"
#include "internal/vpnservice/messages.h"
#include "internal/vpnservice/net/systemd_notify.h"

namespace vpnservice {

namespace {

// The access API's words for the refusals the listener makes itself: the
// client shows the message of any answer.
HttpAnswer accessRefusal(Refusal refusal) {
  // The bad request text serves kBadRequest and also a value the switch has no case for, so the
  // reply always gets a message.
  std::string_view text = messages::kBadRequest;
  switch (refusal) {
    case Refusal::kNotFound:
      text = messages::kNotFound;
      break;
    case Refusal::kMethodNotAllowed:
      text = messages::kMethod;
      break;
    case Refusal::kTooLarge:
      text = messages::kTooLarge;
      break;
    case Refusal::kHeadersTooLarge:
      text = messages::kHeadersTooLarge;
      break;
    case Refusal::kUnsupportedType:
      text = messages::kUnsupportedType;
      break;
    case Refusal::kBadRequest:
      break;
  }
  vpnproto::Reply reply;
  reply.Message = text;
  return jsonAnswer(statusOf(refusal), encodeReply(reply));
}

// GET /healthz: the service is up and its listeners accept.
void answerHealth(HttpRequest&, const Peer&, HttpDone done) {
  done(jsonAnswer(200, R"({"status":"ok"})"), {});
}

// Loads the three PEM files, stopping at the first that cannot be read. On success the private key
// is still in KeyPem, and the caller has to wipe it.
vpnproto::Result<ServerCredentials> readCredentials(const ServeCommand& command) {
  ServerCredentials credentials;
  for (auto [file, text] : {std::pair{&command.certFile, &credentials.CertPem},
                            std::pair{&command.keyFile, &credentials.KeyPem},
                            std::pair{&command.clientCaFile, &credentials.ClientCaPem}}) {
    vpnproto::Result<std::string> read = common::readFileBytes(*file);
    if (!read) {
      // The key is read second, so a client CA file that fails arrives here with the key already
      // in memory. If the certificate or the key itself fails, KeyPem has not been filled yet.
      common::wipe(credentials.KeyPem);
      return std::unexpected(read.error());
    }
    *text = std::move(*read);
  }
  return credentials;
}

}  // namespace

vpnproto::Result<std::unique_ptr<Service>> Service::start(const ServeCommand& command,
                                                          common::Output& err) {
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

  vpnproto::Result<std::unique_ptr<Store>> store = openStore(command.database);
  if (!store) return std::unexpected(store.error());
  if (vpnproto::Status error = (*store)->migrate()) return std::unexpected(*error);
  std::unique_ptr<Service> service(new Service(command, err, std::move(*store), std::move(tls)));
  if (vpnproto::Status error = service->open()) return std::unexpected(*error);
  return service;
}

Service::Service(const ServeCommand& command, common::Output& err, std::unique_ptr<Store> store,
                 Tls tls)
    : command_(command),
      log_(
          command.logFormat, [&err](std::string_view line) { common::printLine(err, {line}); },
          command.settings.log),
      tls_(std::move(tls)),
      store_(std::move(store)),
      sweeper_(*store_, systemClock(), command.settings.store.sweepInterval,
               [this](std::string_view line) {
                 log_.write("store", {{"message", line}});
               }),
      network_(command.settings.network, log_),
      storePool_(command.settings.store.threads, command.settings.store.queue),
      logins_(*store_, storePool_, command.settings.logins),
      page_(*store_, logins_, storePool_, command.settings.page) {}

Service::~Service() = default;

vpnproto::Status Service::open() {
  vpnproto::Result<std::vector<StoredAccount>> accounts = store_->listAccounts();
  if (!accounts) return accounts.error();
  vpnproto::Result<std::unique_ptr<AccessService>> access =
      AccessService::make(*store_, logins_, command_.settings.access, storePool_);
  if (!access) return access.error();
  access_ = std::move(*access);

  AccessService& api = *access_;
  vpnproto::Result<int> port =
      network_.listen(command_.listen.address, command_.listen.port,
                      {"access",
                       tls_.access.get(),
                       {{"POST", "/api/vpn/access",
                         [&api](HttpRequest& request, const Peer& peer, HttpDone done) {
                           api.handle(request, peer, std::move(done));
                         }}},
                       accessRefusal});
  if (!port) return port.error();
  const std::string accessUrl = listenerUrl("https", command_.listen.address, *port);

  std::optional<std::string> recordsUrl;
  if (command_.recordsListen) {
    const ListenAddress& where = *command_.recordsListen;
    port = network_.listen(where.address, where.port,
                           {"records", tls_.page.get(), page_.routes(), RecordsPage::refusal});
    if (!port) return port.error();
    recordsUrl = listenerUrl("https", where.address, *port);
  }
  std::optional<std::string> healthUrl;
  if (command_.healthListen) {
    const ListenAddress& where = *command_.healthListen;
    port = network_.listen(where.address, where.port,
                           {"health", nullptr, {{"GET", "/healthz", answerHealth}}, accessRefusal});
    if (!port) return port.error();
    healthUrl = listenerUrl("http", where.address, *port);
  }

  log_.announce("gatepass-service: listening on " + accessUrl + "/api/vpn/access with " +
                std::to_string(accounts->size()) + " account(s)");
  if (recordsUrl) log_.announce("gatepass-service: records page on " + *recordsUrl + "/records");
  if (healthUrl) log_.announce("gatepass-service: health check on " + *healthUrl + "/healthz");
  return std::nullopt;
}

void Service::run() {
  notifySystemd("READY=1");
  network_.run([this](ProcessSignal signal) {
    if (signal == ProcessSignal::kReload) {
      log_.write("reload", {{"reason", "nothing to reload: the store is read on each request"}});
      return;
    }
    notifySystemd("STOPPING=1");
    network_.stopAccepting();
    network_.stop();
  });
  storePool_.stop();
  log_.announce("gatepass-service: stopped");
}

}  // namespace vpnservice
