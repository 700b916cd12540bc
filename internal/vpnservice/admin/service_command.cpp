#include "internal/vpnservice/admin/service_command.h"

#include <sys/resource.h>

#include "internal/common/std_streams.h"
#include "internal/vpnservice/settings.h"

#ifndef GATEPASS_SERVICE_VERSION
// Used when the build defines no version; --version prints it.
#define GATEPASS_SERVICE_VERSION "dev"
#endif

namespace vpnservice {

namespace {

// The families, in the order --help lists them.
std::vector<Subcommand> allCommands() {
  std::vector<Subcommand> commands;
  for (std::span<const Subcommand> family :
       {serveCommands(), gateCommands(), adminCommands(), admissionCommands()}) {
    commands.insert(commands.end(), family.begin(), family.end());
  }
  return commands;
}

std::string programHelp(const std::vector<Subcommand>& commands) {
  std::string text =
      "gatepass-service: the access service that gatepass clients talk to.\n"
      "\n"
      "Usage: gatepass-service COMMAND [OPTIONS]\n"
      "\n"
      "Commands:\n";
  for (const Subcommand& command : commands) {
    std::string line = "  " + std::string(command.name);
    line.resize(std::max<std::size_t>(line.size() + 2, 20), ' ');
    text += line + std::string(command.summary) + "\n";
  }
  text +=
      "\n"
      "Options are given as --name VALUE or --name=VALUE. The state (accounts,\n"
      "used challenges, throttling counters, access records, admissions) lives\n"
      "in the store that --database names: a SQLite file (default " +
      std::string(kDefaultDatabase) +
      ")\n"
      "or a postgresql://... URL shared by several instances.\n"
      "\n"
      "  gatepass-service COMMAND --help   what a command does and takes\n"
      "  gatepass-service --version        the version\n"
      "\n"
      "Example:\n"
      "  printf '%s\\n' 'correct horse' | gatepass-service add-account \\\n"
      "      --database gatepass.db --emp-no E1001 --name 'Zhang San' --department 'R&D'\n";
  return text;
}

// Looks at every argument, whatever its position, including one that stands as an option's value.
bool asksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

}  // namespace

int commandFailed(CommandIo& io, std::string_view text) {
  common::printLine(io.err, {"gatepass-service:", text});
  return 1;
}

// An empty command means none was recognised, so the hint points to the program's help instead of
// a command's.
int commandMisused(CommandIo& io, std::string_view command, std::string_view text) {
  common::printLine(io.err, {"gatepass-service:", text});
  const std::string hint = command.empty() ? "gatepass-service --help"
                                           : "gatepass-service " + std::string(command) + " --help";
  common::printLine(io.err, {"Try", hint + "."});
  return 2;
}

// args starts at the command, without the program's name. The empty case must be handled first,
// since everything after it reads args[0].
int ServiceMain(const std::vector<std::string>& args, CommandIo& io) {
  const std::vector<Subcommand> commands = allCommands();
  if (args.empty()) return commandMisused(io, "", "no command given");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    io.out.write(programHelp(commands));
    return 0;
  }
  if (args[0] == "--version") {
    common::printLine(io.out, {"gatepass-service", GATEPASS_SERVICE_VERSION});
    return 0;
  }
  for (const Subcommand& command : commands) {
    if (args[0] != command.name) continue;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Checked before run, so asking for help never starts the command, even beside other options
    // that are incomplete or wrong.
    if (asksForHelp(rest)) {
      io.out.write(command.help);
      return 0;
    }
    return command.run(rest, io);
  }
  return commandMisused(io, "", "unknown command " + args[0]);
}

// The limit is set before any command runs and so before a secret is read. The overload that takes
// a CommandIo leaves the process's limits alone.
int ServiceMain(const std::vector<std::string>& args) {
  // A core file would hold what the process holds: passwords being checked,
  // the challenge key, the TLS key. Both limits, so that nothing the process
  // runs later can raise them again.
  const rlimit noCoreFile{0, 0};
  setrlimit(RLIMIT_CORE, &noCoreFile);
  CommandIo io{common::standardInput(), common::standardOutput(), common::standardError()};
  return ServiceMain(args, io);
}

}  // namespace vpnservice
