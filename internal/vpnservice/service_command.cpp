#include "internal/vpnservice/service_command.h"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <thread>

#include "cmd/gatepass-bundle/command_options.h"
#include "internal/vpnclient/operator_input.h"
#include "internal/vpnclient/secret.h"
#include "internal/vpnclient/std_streams.h"
#include "internal/vpnclient/terminal.h"
#include "internal/vpnservice/access_service.h"
#include "internal/vpnservice/accounts.h"
#include "internal/vpnservice/https_server.h"
#include "internal/vpnservice/read_file.h"

namespace vpnservice {

const char kServiceUsage[] =
    "gatepass-service: a small reference access service for trying gatepass.\n"
    "\n"
    "Usage:\n"
    "  gatepass-service serve --listen ADDRESS:PORT --cert FILE --key FILE\n"
    "                         --client-ca FILE --accounts FILE\n"
    "      HTTPS with client certificates required on ADDRESS:PORT (port 0: any\n"
    "      free port; the line \"listening on ...\" names it). Answers POST\n"
    "      /api/vpn/access. Runs until SIGINT or SIGTERM; logs one line per\n"
    "      request on standard error.\n"
    "  gatepass-service add-account --accounts FILE --emp-no NUMBER\n"
    "                         [--name NAME] [--department DEPARTMENT]\n"
    "                         [--iterations COUNT]\n"
    "      Adds an account. The password is read from standard input: hidden\n"
    "      and asked twice on a terminal, otherwise one line. It is stored as a\n"
    "      PBKDF2-HMAC-SHA256 hash (COUNT iterations, default 600000); the file\n"
    "      is created readable by its owner only.\n"
    "  gatepass-service --help\n"
    "\n"
    "Example:\n"
    "  printf '%s\\n' 'correct horse' | gatepass-service add-account \\\n"
    "      --accounts accounts.txt --emp-no E1001 --name 'Zhang San' --department R&D\n"
    "  gatepass-service serve --listen 127.0.0.1:8443 --cert server.pem \\\n"
    "      --key server.key --client-ca ca.pem --accounts accounts.txt\n";

namespace {

using gatepasstools::CommandOptions;

template <class Number>
bool parseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

vpnproto::Status parseListen(std::string_view text, ServeCommand& command) {
  const std::size_t colon = text.rfind(':');
  std::string_view host = text.substr(0, colon == std::string_view::npos ? 0 : colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (colon == std::string_view::npos || host.empty() ||
      !parseNumber(text.substr(colon + 1), command.port) || command.port < 0 ||
      command.port > 65535) {
    return vpnproto::Error{"--listen needs ADDRESS:PORT, such as 127.0.0.1:8443"};
  }
  command.address = host;
  return std::nullopt;
}

vpnproto::Result<ServiceCommand> parseServe(const std::vector<std::string>& args) {
  vpnproto::Result<CommandOptions> options =
      CommandOptions::parse(args, 1, {"--listen", "--cert", "--key", "--client-ca", "--accounts"});
  if (!options) return std::unexpected(options.error());
  ServeCommand command;
  for (auto [name, field] :
       {std::pair{"--cert", &command.certFile}, std::pair{"--key", &command.keyFile},
        std::pair{"--client-ca", &command.clientCaFile},
        std::pair{"--accounts", &command.accountsFile}}) {
    vpnproto::Result<std::string> value = options->required(name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  vpnproto::Result<std::string> listen = options->required("--listen");
  if (!listen) return std::unexpected(listen.error());
  if (vpnproto::Status error = parseListen(*listen, command)) return std::unexpected(*error);
  return command;
}

vpnproto::Result<ServiceCommand> parseAddAccount(const std::vector<std::string>& args) {
  vpnproto::Result<CommandOptions> options = CommandOptions::parse(
      args, 1, {"--accounts", "--emp-no", "--name", "--department", "--iterations"});
  if (!options) return std::unexpected(options.error());
  AddAccountCommand command;
  vpnproto::Result<std::string> accounts = options->required("--accounts");
  if (!accounts) return std::unexpected(accounts.error());
  vpnproto::Result<std::string> empNo = options->required("--emp-no");
  if (!empNo) return std::unexpected(empNo.error());
  command.accountsFile = std::move(*accounts);
  command.empNo = std::move(*empNo);
  command.name = options->get("--name");
  command.department = options->get("--department");
  command.iterations = kDefaultIterations;
  if (options->has("--iterations") &&
      (!parseNumber(options->get("--iterations"), command.iterations) || command.iterations < 1 ||
       command.iterations > kMaxIterations)) {
    return vpnproto::fail("--iterations needs a whole number from 1 to " +
                          std::to_string(kMaxIterations));
  }
  return command;
}

std::string listenUrl(const std::string& address, int port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return "https://" + (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port) +
         "/api/vpn/access";
}

}  // namespace

vpnproto::Result<ServiceCommand> parseServiceCommand(const std::vector<std::string>& args) {
  if (args.empty()) return vpnproto::fail("no command given");
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") return HelpCommand{};
  if (args[0] == "serve") return parseServe(args);
  if (args[0] == "add-account") return parseAddAccount(args);
  return vpnproto::fail("unknown command " + args[0]);
}

vpnproto::Status addAccountFrom(const AddAccountCommand& command, vpnclient::Input& in,
                                vpnclient::Output& err) {
  Account account{command.empNo, command.name, command.department, {}};
  if (vpnproto::Status error = checkAccountFields(account)) return error;

  const bool console = vpnclient::isConsole(in);
  vpnclient::OperatorInput input(in);
  if (console) err.write("Password for " + command.empNo + ": ");
  vpnproto::Result<std::string> password = input.readEmployeePassword(err);
  if (!password) return vpnproto::Error{"no password read"};
  if (console) {
    err.write("Password again: ");
    vpnproto::Result<std::string> again = input.readEmployeePassword(err);
    const bool same = again && *again == *password;
    if (again) vpnclient::wipe(*again);
    if (!same) {
      vpnclient::wipe(*password);
      return vpnproto::Error{"the two passwords differ"};
    }
  }
  if (password->empty()) return vpnproto::Error{"the password is empty"};
  vpnproto::Result<PasswordHash> hash = hashPassword(*password, command.iterations);
  vpnclient::wipe(*password);
  if (!hash) return hash.error();
  account.Password = std::move(*hash);
  if (vpnproto::Status error = addAccount(command.accountsFile, account)) return error;
  vpnclient::printLine(err, {"added", command.empNo, "to", command.accountsFile});
  return std::nullopt;
}

vpnproto::Status serve(const ServeCommand& command, vpnclient::Output& err) {
  ServerCredentials credentials;
  for (auto [file, text] : {std::pair{&command.certFile, &credentials.CertPem},
                            std::pair{&command.keyFile, &credentials.KeyPem},
                            std::pair{&command.clientCaFile, &credentials.ClientCaPem}}) {
    vpnproto::Result<std::string> read = readFile(*file);
    if (!read) return read.error();
    *text = std::move(*read);
  }
  vpnproto::Result<Accounts> accounts = Accounts::load(command.accountsFile);
  if (!accounts) return accounts.error();
  const std::size_t accountCount = accounts->size();
  AccessService service(std::move(*accounts), systemClock());
  vpnproto::Result<std::unique_ptr<HttpsServer>> server = HttpsServer::make(
      credentials, service, [&err](std::string_view line) { vpnclient::printLine(err, {line}); });
  vpnclient::wipe(credentials.KeyPem);
  if (!server) return server.error();
  vpnproto::Result<int> port = (*server)->bind(command.address, command.port);
  if (!port) return port.error();

  // The signals are taken by one thread that stops the server; every other
  // thread, the server's workers included, inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    (*server)->stop();
  });
  vpnclient::printLine(err, {"gatepass-service: listening on", listenUrl(command.address, *port),
                             "with", std::to_string(accountCount), "account(s)"});
  vpnproto::Status result = (*server)->serve();
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  vpnclient::printLine(err, {"gatepass-service: stopped"});
  return result;
}

int ServiceMain(const std::vector<std::string>& args) {
  vpnclient::Output& err = vpnclient::standardError();
  vpnproto::Result<ServiceCommand> command = parseServiceCommand(args);
  if (!command) {
    vpnclient::printLine(err, {"gatepass-service:", command.error().text});
    vpnclient::printLine(err, {"Try gatepass-service --help."});
    return 2;
  }
  vpnproto::Status error;
  if (std::holds_alternative<HelpCommand>(*command)) {
    vpnclient::standardOutput().write(kServiceUsage);
  } else if (const auto* add = std::get_if<AddAccountCommand>(&*command)) {
    error = addAccountFrom(*add, vpnclient::standardInput(), err);
  } else {
    error = serve(std::get<ServeCommand>(*command), err);
  }
  if (!error) return 0;
  vpnclient::printLine(err, {"gatepass-service:", error->text});
  return 1;
}

}  // namespace vpnservice
