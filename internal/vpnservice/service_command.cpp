/*
 * Turns the program's arguments into one of three commands, runs it and maps the outcome to an
 * exit status. Parsing only checks and collects: files are touched and passwords read after a
 * command has been accepted. Adding an account checks the fields, reads the password, hashes it
 * and writes the file last, so a failure at an earlier step leaves the accounts file as it was.
 * Usage texts go to standard output, while prompts, results and errors go to standard error.
 */
#include "internal/vpnservice/service_command.h"

#include <charconv>

#include "cmd/gatepass-bundle/command_options.h"
#include "internal/vpnclient/operator_input.h"
#include "internal/vpnclient/secret.h"
#include "internal/vpnclient/std_streams.h"
#include "internal/vpnclient/terminal.h"
#include "internal/vpnservice/access_service.h"
#include "internal/vpnservice/accounts.h"
#include "internal/vpnservice/read_file.h"

namespace vpnservice {

// The header's extern declaration gives this const array external linkage; without it the name
// would be private to this source. The default of 600000 is plain text here and has to be kept in
// step with kDefaultIterations.
const char kServiceUsage[] =
    "gatepass-service: a small reference access service for trying gatepass.\n"
    "\n"
    "Usage:\n"
    "  gatepass-service serve --listen ADDRESS:PORT --cert FILE --key FILE\n"
    "                         --client-ca FILE --accounts FILE [OPTION...]\n"
    "      HTTPS with client certificates required on ADDRESS:PORT (port 0: any\n"
    "      free port; the line \"listening on ...\" names it). Answers POST\n"
    "      /api/vpn/access. Runs until SIGINT or SIGTERM; logs one line per\n"
    "      request on standard error. More: gatepass-service serve --help.\n"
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

// Accepts the text only if the number fills it completely: "12x", "+5", " 5" and the empty text
// fail. A number too big for the type fails as well, such as 5000000000 for 32 bits, rather than
// wrapping round.
template <class Number>
bool parseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

vpnproto::Result<ServiceCommand> parseServe(const std::vector<std::string>& args) {
  vpnproto::Result<ServeCommand> command =
      parseServeCommand(std::vector<std::string>(args.begin() + 1, args.end()));
  // The two Result types differ, so the error has to be wrapped again to reach the caller with its
  // text unchanged.
  if (!command) return std::unexpected(command.error());
  return *command;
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
  // The range is tested only when the option is given; otherwise the default set above stands.
  // Both ends are allowed, so 1 and kMaxIterations pass and 0 fails.
  if (options->has("--iterations") &&
      (!parseNumber(options->get("--iterations"), command.iterations) || command.iterations < 1 ||
       command.iterations > kMaxIterations)) {
    return vpnproto::fail("--iterations needs a whole number from 1 to " +
                          std::to_string(kMaxIterations));
  }
  return command;
}

}  // namespace

vpnproto::Result<ServiceCommand> parseServiceCommand(const std::vector<std::string>& args) {
  // Must come first, since the tests below read args[0].
  if (args.empty()) return vpnproto::fail("no command given");
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") return HelpCommand{};
  if (args[0] == "serve") return parseServe(args);
  if (args[0] == "add-account") return parseAddAccount(args);
  return vpnproto::fail("unknown command " + args[0]);
}

vpnproto::Status addAccountFrom(const AddAccountCommand& command, vpnclient::Input& in,
                                vpnclient::Output& err) {
  Account account{command.empNo, command.name, command.department, {}};
  // A Status holds a value when something failed, so this returns on an error. Checking before the
  // prompt spares the operator typing a password for an account that would be refused.
  if (vpnproto::Status error = checkAccountFields(account)) return error;

  const bool console = vpnclient::isConsole(in);
  vpnclient::OperatorInput input(in);
  if (console) err.write("Password for " + command.empNo + ": ");
  vpnproto::Result<std::string> password = input.readEmployeePassword(err);
  if (!password) return vpnproto::Error{"no password read"};
  if (console) {
    err.write("Password again: ");
    vpnproto::Result<std::string> again = input.readEmployeePassword(err);
    // When the second read fails there is nothing to compare, and && keeps *again from being
    // touched; that case is reported as a mismatch too.
    const bool same = again && *again == *password;
    if (again) vpnclient::wipe(*again);
    if (!same) {
      vpnclient::wipe(*password);
      return vpnproto::Error{"the two passwords differ"};
    }
  }
  if (password->empty()) return vpnproto::Error{"the password is empty"};
  vpnproto::Result<PasswordHash> hash = hashPassword(*password, command.iterations);
  // Wiped before the hash is looked at, so the plain text is cleared whether hashing worked or
  // not.
  vpnclient::wipe(*password);
  if (!hash) return hash.error();
  account.Password = std::move(*hash);
  if (vpnproto::Status error = addAccount(command.accountsFile, account)) return error;
  vpnclient::printLine(err, {"added", command.empNo, "to", command.accountsFile});
  return std::nullopt;
}

int ServiceMain(const std::vector<std::string>& args) {
  vpnclient::Output& err = vpnclient::standardError();
  vpnproto::Result<ServiceCommand> command = parseServiceCommand(args);
  if (!command) {
    vpnclient::printLine(err, {"gatepass-service:", command.error().text});
    vpnclient::printLine(err, {"Try gatepass-service --help."});
    return 2;
  }
  // Stays empty for the two help texts, which therefore end with status 0.
  vpnproto::Status error;
  if (std::holds_alternative<HelpCommand>(*command)) {
    vpnclient::standardOutput().write(kServiceUsage);
  } else if (const auto* add = std::get_if<AddAccountCommand>(&*command)) {
    error = addAccountFrom(*add, vpnclient::standardInput(), err);
  } else if (const auto* serveCommand = std::get_if<ServeCommand>(&*command); serveCommand->help) {
    vpnclient::standardOutput().write(serveUsage());
  } else {
    error = serve(*serveCommand, err);
  }
  if (!error) return 0;
  vpnclient::printLine(err, {"gatepass-service:", error->text});
  return 1;
}

}  // namespace vpnservice
