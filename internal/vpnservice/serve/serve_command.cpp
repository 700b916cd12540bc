#include "internal/vpnservice/serve/serve_command.h"

#include "internal/common/command_options.h"
#include "internal/common/ip_network.h"
#include "internal/vpnservice/access/argon2id_hash.h"
#include "internal/vpnservice/serve/service.h"

namespace vpnservice {

namespace {

using common::CommandOptions;
using common::parseNumber;
using Seconds = std::chrono::duration<double>;

std::string secondsText(std::chrono::milliseconds duration) {
  std::string text = std::to_string(Seconds(duration).count());
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

// ADDRESS:PORT; with bareAddress, a PORT alone means that port of it.
vpnproto::Result<ListenAddress> parseListen(std::string_view option, std::string_view text,
                                            const char* bareAddress = nullptr) {
  const std::size_t colon = text.rfind(':');
  std::string_view host;
  if (colon != std::string_view::npos) {
    host = text.substr(0, colon);
  } else if (bareAddress != nullptr) {
    host = bareAddress;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  ListenAddress listen;
  const std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (host.empty() || !parseNumber(port, listen.port) || listen.port < 0 || listen.port > 65535) {
    return vpnproto::fail(std::string(option) + " needs ADDRESS:PORT, such as 127.0.0.1:8443");
  }
  listen.address = host;
  return listen;
}

vpnproto::Status parseSeconds(const common::CommandOptions& options, std::string_view name,
                              std::chrono::milliseconds& value) {
  if (!options.has(name)) return std::nullopt;
  double seconds = 0;
  if (!parseNumber(options.get(name), seconds) || !(seconds >= 0.001) || seconds > 86400) {
    return vpnproto::Error{std::string(name) + " needs a number of seconds from 0.001 to 86400"};
  }
  value = std::chrono::duration_cast<std::chrono::milliseconds>(Seconds(seconds));
  return std::nullopt;
}

// Whole seconds, at most kLongestAdmission: the notice promises that the
// real source address, which an admission keeps, is kept an hour at most.
vpnproto::Status readAdmissionLifetime(const CommandOptions& options,
                                       std::chrono::seconds& lifetime) {
  constexpr std::string_view kName = "--admission-lifetime";
  if (!options.has(kName)) return std::nullopt;
  long seconds = 0;
  if (!parseNumber(options.get(kName), seconds) || seconds < 1) {
    return vpnproto::Error{std::string(kName) + " needs a whole number of seconds from 1 to " +
                           std::to_string(kLongestAdmission.count())};
  }
  if (seconds > kLongestAdmission.count()) {
    return vpnproto::Error{std::string(kName) + " may be at most " +
                           std::to_string(kLongestAdmission.count()) +
                           " seconds: the notice every employee reads promises that their real "
                           "source address is kept for the last hour only"};
  }
  lifetime = std::chrono::seconds(seconds);
  return std::nullopt;
}

}  // namespace

std::string serveUsage() {
  const ServerSettings defaults = ServiceSettings{}.network;
  const AccessSettings access = ServiceSettings{}.access;
  return "Usage: gatepass-service serve --listen ADDRESS:PORT --cert FILE --key FILE\n"
         "                              --client-ca FILE [--database FILE|URL] [OPTION...]\n"
         "\n"
         "Serves the access API, POST /api/vpn/access, over HTTPS on ADDRESS:PORT\n"
         "(port 0: any free port; the line \"listening on ...\" names it). Clients\n"
         "must present a certificate issued by the client CA. Runs until SIGINT or\n"
         "SIGTERM, and tells systemd when it is ready. Options take their value as\n"
         "the next argument or after \"=\", as in --log-format=json.\n"
         "\n"
         "  --listen ADDRESS:PORT        the access API\n"
         "  --cert FILE, --key FILE      the server's certificate chain and key (PEM)\n"
         "  --client-ca FILE             the CA certificates client certificates lead to\n"
         "  --database FILE|URL          the store: a SQLite file (default\n"
         "                               " GATEPASS_DEFAULT_DATABASE
         ")\n"
         "                               or postgresql://...; a SQLite file others\n"
         "                               may read is refused\n"
         "  --records-listen ADDRESS:PORT\n"
         "                               also serve the records page over HTTPS, with\n"
         "                               the same certificate and no client certificate\n"
         "  --health-listen [ADDRESS:]PORT\n"
         "                               answer GET /healthz, /metrics and gateways'\n"
         "                               GET /admission?address=IP over plain HTTP\n"
         "                               (address 127.0.0.1 unless given)\n"
         "  --admission-lifetime SECONDS how long a login admits its address, at most\n"
         "                               3600 (default " +
         std::to_string(access.admissionLifetime.count()) +
         ")\n"
         "  --proxy-from NETWORK,...     load balancers (addresses, or networks such as\n"
         "                               10.0.0.0/24) whose connections to the access\n"
         "                               and records listeners open with a PROXY\n"
         "                               protocol header (version 1 or 2) naming the\n"
         "                               client; a connection from them without one is\n"
         "                               closed, and no one else's header is read\n"
         "  --log-format text|json       one log line per event on standard error, as\n"
         "                               text or as a JSON object (default text)\n"
         "  --request-timeout SECONDS    for the TLS handshake and each request's\n"
         "                               headers and body (default " +
         secondsText(defaults.requestTimeout) +
         ")\n"
         "  --idle-timeout SECONDS       for a kept-alive connection between requests\n"
         "                               (default " +
         secondsText(defaults.idleTimeout) +
         ")\n"
         "  --max-connections N          open connections in all (default " +
         std::to_string(defaults.maxConnections) +
         ")\n"
         "  --max-connections-per-source N\n"
         "                               open connections from one address (default " +
         std::to_string(defaults.maxConnectionsPerSource) +
         ")\n"
         "  --io-threads N               threads for the clients' connections (default " +
         std::to_string(defaults.ioThreads) +
         ")\n"
         "  --hello-burst N              hellos one address (IPv6: one /64) may make at\n"
         "                               once before it is answered 429 (default " +
         std::to_string(access.helloBurst) +
         ")\n"
         "  --hello-rate N               hellos a second that address regains (default " +
         std::to_string(static_cast<long>(access.helloRefillPerSecond)) +
         ")\n"
         "  --stop-timeout SECONDS       after SIGTERM, for the requests in progress to\n"
         "                               be answered before the service ends (default " +
         secondsText(defaults.stopTimeout) +
         ")\n"
         "  --argon2-memory KIB, --argon2-passes N\n"
         "                               the Argon2id cost of new hashes, and the least\n"
         "                               every password check costs, once the store\n"
         "                               writes Argon2id (default " +
         std::to_string(LoginSettings{}.argon2.memoryKiB) + " KiB and " +
         std::to_string(LoginSettings{}.argon2.passes) +
         " passes;\n"
         "                               weaker than every configuration of current\n"
         "                               password-storage guidance is refused)\n"
         "  --work-iterations COUNT      PBKDF2 iterations every password check costs at\n"
         "                               least, or as many as the costliest account's,\n"
         "                               while the store writes PBKDF2 (default " +
         std::to_string(LoginSettings{}.workIterations) +
         ")\n"
         "\n"
         "Fixed limits: request headers " +
         std::to_string(defaults.maxHeaderBytes) + " bytes and " +
         std::to_string(defaults.maxHeaderCount) + " fields (431), body " +
         std::to_string(defaults.maxBodyBytes) +
         " bytes after gzip decoding (413).\n"
         "Log lines name a source by a keyed hash whose key changes every hour and is\n"
         "never written down, so no line can be traced back to an address after that\n"
         "hour.\n"
         "\n"
         "Example:\n"
         "  gatepass-service serve --listen 0.0.0.0:443 --cert server.pem --key server.key \\\n"
         "      --client-ca ca.pem --database /var/lib/gatepass-service/gatepass.db \\\n"
         "      --health-listen 8081\n";
}

vpnproto::Result<ServeCommand> parseServeCommand(const std::vector<std::string>& args) {
  ServeCommand command;
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    command.help = true;
    return command;
  }
  vpnproto::Result<common::CommandOptions> options =
      common::CommandOptions::parse(args, 0,
                                    {"--listen",
                                     "--cert",
                                     "--key",
                                     "--client-ca",
                                     "--database",
                                     "--records-listen",
                                     "--health-listen",
                                     "--log-format",
                                     "--request-timeout",
                                     "--idle-timeout",
                                     "--max-connections",
                                     "--max-connections-per-source",
                                     "--io-threads",
                                     "--stop-timeout",
                                     "--hello-burst",
                                     "--hello-rate",
                                     "--work-iterations",
                                     "--argon2-memory",
                                     "--argon2-passes",
                                     "--proxy-from",
                                     "--admission-lifetime",
                                     "--help"});
  if (!options) return std::unexpected(options.error());
  for (auto [name, field] :
       {std::pair{"--cert", &command.certFile}, std::pair{"--key", &command.keyFile},
        std::pair{"--client-ca", &command.clientCaFile}}) {
    vpnproto::Result<std::string> value = options->required(name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  command.database =
      options->has("--database") ? options->get("--database") : std::string(kDefaultDatabase);
  vpnproto::Result<std::string> listen = options->required("--listen");
  if (!listen) return std::unexpected(listen.error());
  vpnproto::Result<ListenAddress> access = parseListen("--listen", *listen);
  if (!access) return std::unexpected(access.error());
  command.listen = std::move(*access);
  if (options->has("--records-listen")) {
    vpnproto::Result<ListenAddress> records =
        parseListen("--records-listen", options->get("--records-listen"));
    if (!records) return std::unexpected(records.error());
    command.recordsListen = std::move(*records);
  }
  if (options->has("--health-listen")) {
    vpnproto::Result<ListenAddress> health =
        parseListen("--health-listen", options->get("--health-listen"), "127.0.0.1");
    if (!health) return std::unexpected(health.error());
    command.healthListen = std::move(*health);
  }
  if (options->has("--log-format")) {
    const std::string format = options->get("--log-format");
    if (format != "text" && format != "json") {
      return vpnproto::fail("--log-format needs text or json");
    }
    command.logFormat = format == "json" ? LogFormat::kJson : LogFormat::kText;
  }
  ServerSettings& settings = command.settings.network;
  if (options->has("--proxy-from")) {
    vpnproto::Result<std::vector<common::IpNetwork>> balancers =
        common::parseIpNetworks(options->get("--proxy-from"));
    if (!balancers) return vpnproto::fail("--proxy-from: " + balancers.error().text);
    settings.proxyFrom = std::move(*balancers);
  }
  AccessSettings& hellos = command.settings.access;
  long helloRate = static_cast<long>(hellos.helloRefillPerSecond);
  for (vpnproto::Status error :
       {parseSeconds(*options, "--request-timeout", settings.requestTimeout),
        parseSeconds(*options, "--idle-timeout", settings.idleTimeout),
        parseSeconds(*options, "--stop-timeout", settings.stopTimeout),
        options->readCount("--max-connections", settings.maxConnections, 1000000),
        options->readCount("--max-connections-per-source", settings.maxConnectionsPerSource,
                           1000000),
        options->readCount("--io-threads", settings.ioThreads, 64),
        options->readCount("--work-iterations", command.settings.logins.workIterations,
                           kMaxIterations),
        options->readCount("--argon2-memory", command.settings.logins.argon2.memoryKiB,
                           kMaxArgon2MemoryKiB),
        options->readCount("--argon2-passes", command.settings.logins.argon2.passes,
                           kMaxArgon2Passes),
        options->readCount("--hello-burst", hellos.helloBurst, 1000000000),
        options->readCount("--hello-rate", helloRate, 1000000000)}) {
    if (error) return std::unexpected(*error);
  }
  hellos.helloRefillPerSecond = static_cast<double>(helloRate);
  if (vpnproto::Status error = readAdmissionLifetime(*options, hellos.admissionLifetime)) {
    return std::unexpected(*error);
  }
  if (vpnproto::Status error = checkArgon2Cost(command.settings.logins.argon2)) {
    return std::unexpected(*error);
  }
  return command;
}

vpnproto::Status serve(const ServeCommand& command, common::Output& err) {
  vpnproto::Result<std::unique_ptr<Service>> service = Service::start(command, err);
  if (!service) return service.error();
  (*service)->run();
  return std::nullopt;
}

}  // namespace vpnservice
