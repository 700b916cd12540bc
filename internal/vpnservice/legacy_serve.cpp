// `serve` on the cpp-httplib server (https_server.h), until the Beast
// listeners take its place: the access API on one address, over the store.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <thread>

#include "cmd/gatepass-bundle/command_options.h"
#include "internal/vpnclient/secret.h"
#include "internal/vpnservice/access_service.h"
#include "internal/vpnservice/https_server.h"
#include "internal/vpnservice/login_check.h"
#include "internal/vpnservice/read_file.h"
#include "internal/vpnservice/service_command.h"
#include "internal/vpnservice/store_sweeper.h"

namespace vpnservice {

namespace {

using gatepasstools::CommandOptions;

// GATEPASS_DEFAULT_DATABASE has to be a string literal, as it is joined with its neighbours at
// compile time.
constexpr char kServeHelp[] =
    "Usage: gatepass-service serve --listen ADDRESS:PORT --cert FILE --key FILE\n"
    "           --client-ca FILE [--database FILE|URL]\n"
    "\n"
    "Answers POST /api/vpn/access over HTTPS with client certificates required,\n"
    "on ADDRESS:PORT (port 0: any free port; the line \"listening on ...\" names\n"
    "it). Runs until SIGINT or SIGTERM; logs one line per request on standard\n"
    "error. Refuses a SQLite store that other users may read or write.\n"
    "\n"
    "  --database FILE|URL  the store: a SQLite file, by default\n"
    "                       " GATEPASS_DEFAULT_DATABASE
    ",\n"
    "                       or postgresql://...\n";

struct ServeOptions {
  std::string address;  // without brackets
  int port = 0;
  std::string certFile;
  std::string keyFile;
  std::string clientCaFile;
  std::string database;
};

// Splits at the last colon, so that the colons of an IPv6 address stay in the host: "[::1]:8443"
// gives "::1" and 8443. The address is set only on success, while options.port may already have
// changed when an error is returned.
vpnproto::Status parseListen(std::string_view text, ServeOptions& options) {
  const std::size_t colon = text.rfind(':');
  std::string_view host = text.substr(0, colon == std::string_view::npos ? 0 : colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Without a colon the host is empty and the whole text is taken as the port; the check below
  // refuses that case.
  const std::string_view port = text.substr(colon == std::string_view::npos ? 0 : colon + 1);
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), options.port);
  // from_chars stops at the first character that is not a digit, so "8443x" is caught by end
  // falling short, and "70000" by the range check.
  if (colon == std::string_view::npos || host.empty() || port.empty() || error != std::errc() ||
      end != port.data() + port.size() || options.port < 0 || options.port > 65535) {
    return vpnproto::Error{"--listen needs ADDRESS:PORT, such as 127.0.0.1:8443"};
  }
  options.address = host;
  return std::nullopt;
}

vpnproto::Result<ServeOptions> parseServe(const std::vector<std::string>& args) {
  vpnproto::Result<CommandOptions> parsed =
      CommandOptions::parse(args, 0, {"--listen", "--cert", "--key", "--client-ca", "--database"});
  if (!parsed) return std::unexpected(parsed.error());
  ServeOptions options;
  // Ties each required option to the field it fills; the first one missing ends the parsing with
  // its error.
  for (auto [name, field] :
       {std::pair{"--cert", &options.certFile}, std::pair{"--key", &options.keyFile},
        std::pair{"--client-ca", &options.clientCaFile}}) {
    vpnproto::Result<std::string> value = parsed->required(name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  vpnproto::Result<std::string> listen = parsed->required("--listen");
  if (!listen) return std::unexpected(listen.error());
  if (vpnproto::Status error = parseListen(*listen, options)) return std::unexpected(*error);
  options.database =
      parsed->has("--database") ? parsed->get("--database") : std::string(kDefaultDatabase);
  return options;
}

std::string listenUrl(const std::string& address, int port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return "https://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port) +
         "/api/vpn/access";
}

// Builds things in the order they depend on each other: credentials, store, login check, service,
// sweeper, server. Each later one is handed references to earlier ones, and as locals they are
// destroyed in reverse, so this order must be kept.
vpnproto::Status serve(const ServeOptions& options, vpnclient::Output& err) {
  // The signals are taken by one thread that stops the server; every other
  // thread, the hashing pool and the server's workers included, inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Has to come before anything below starts a thread, because a thread copies the mask of its
  // creator when it starts. A stop signal reaching a thread that does not block it would end the
  // process at once, without stop().
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ServerCredentials credentials;
  for (auto [file, text] : {std::pair{&options.certFile, &credentials.CertPem},
                            std::pair{&options.keyFile, &credentials.KeyPem},
                            std::pair{&options.clientCaFile, &credentials.ClientCaPem}}) {
    vpnproto::Result<std::string> read = readFile(*file);
    if (!read) return read.error();
    *text = std::move(*read);
  }
  vpnproto::Result<std::unique_ptr<Store>> store = openStore(options.database);
  if (!store) return store.error();
  // Brings the store's schema up to date before the login check, the service and the sweeper get
  // to use it.
  if (vpnproto::Status error = (*store)->migrate()) return error;
  LoginCheck logins(**store, LoginSettings{});
  vpnproto::Result<std::unique_ptr<AccessService>> service =
      AccessService::make(**store, logins, AccessSettings{});
  if (!service) return service.error();
  // Shared by the sweeper and the server. It holds err by reference, so err must outlive both.
  const auto log = [&err](std::string_view line) { vpnclient::printLine(err, {line}); };
  StoreSweeper sweeper(**store, systemClock(), std::chrono::minutes(1), log);
  vpnproto::Result<std::unique_ptr<HttpsServer>> server =
      HttpsServer::make(credentials, **service, log);
  // Wiped before the result is checked, so that the key's text does not stay in credentials when
  // make() fails either.
  vpnclient::wipe(credentials.KeyPem);
  if (!server) return server.error();
  // Holds the port really bound, which differs from options.port when that is 0; the listening
  // line shows this one.
  vpnproto::Result<int> port = (*server)->bind(options.address, options.port);
  if (!port) return port.error();

  std::thread waiter([&] {
    int signal = 0;
    // sigwait takes a signal that is blocked, so no handler runs and stop() is called from
    // ordinary thread code.
    sigwait(&stopSignals, &signal);
    (*server)->stop();
  });
  vpnproto::Result<std::vector<StoredAccount>> accounts = (*store)->listAccounts();
  if (!accounts) return accounts.error();
  vpnclient::printLine(err, {"gatepass-service: listening on", listenUrl(options.address, *port),
                             "with", std::to_string(accounts->size()), "account(s)"});
  vpnproto::Status result = (*server)->serve();
  // When serve() ends by itself, the waiter is still in sigwait and join() would never return;
  // this signal wakes it. If a real signal woke it earlier, the extra one has no effect, as the
  // waiter blocks it. The join is needed because the waiter uses stopSignals and server by
  // reference.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  vpnclient::printLine(err, {"gatepass-service: stopped"});
  return result;
}

// Bad arguments are reported as misuse of the command, and a failure while starting or serving as
// a failed command; a normal stop gives 0.
int runServe(const std::vector<std::string>& args, CommandIo& io) {
  vpnproto::Result<ServeOptions> options = parseServe(args);
  if (!options) return commandMisused(io, "serve", options.error().text);
  if (vpnproto::Status error = serve(*options, io.err)) return commandFailed(io, error->text);
  return 0;
}

constexpr Subcommand kCommands[] = {
    {"serve", "run the access service", kServeHelp, runServe},
};

}  // namespace

// The span points into a static array, so it stays valid for the whole run.
std::span<const Subcommand> legacyServeCommands() { return kCommands; }

}  // namespace vpnservice
