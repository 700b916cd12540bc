// The command line of gatepass-service: a command word, then that command's
// options, each as "--name value" or "--name=value":
//
//   gatepass-service serve ...              run the service (serve/)
//   gatepass-service gate ...               run the nftables gate (gate/)
//   gatepass-service add-account ...        and the other administration
//                                           commands (admin_commands.cpp)
//   gatepass-service --help | --version
//   gatepass-service COMMAND --help
//
// Each family of commands lives in a file of its own and gives the
// dispatcher a list of Subcommand; the dispatcher answers --help and runs
// the command, which reads its options with common::CommandOptions. Exit statuses: 0 done, 1 failed
// (one line on standard error), 2 a bad command line (one line and a hint).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/streams.h"
#include "internal/vpnproto/error.h"

namespace vpnservice {

// The streams a command reads and writes: the process's own in the program.
struct CommandIo {
  common::Input& in;
  common::Output& out;
  common::Output& err;
};

struct Subcommand {
  std::string_view name;
  std::string_view summary;  // one line in the program's --help
  std::string_view help;     // the whole text of `COMMAND --help`
  // Runs the command with the arguments after its word. Returns the exit
  // status; commandFailed() and commandMisused() report and give it.
  int (*run)(const std::vector<std::string>& args, CommandIo& io);
};

// The families of commands.
std::span<const Subcommand> adminCommands();      // admin_commands.cpp
std::span<const Subcommand> admissionCommands();  // admission_commands.cpp
std::span<const Subcommand> gateCommands();       // gate_commands.cpp
std::span<const Subcommand> serveCommands();      // serve_commands.cpp

// Prints "gatepass-service: TEXT" on standard error; returns 1.
int commandFailed(CommandIo& io, std::string_view text);
// Prints "gatepass-service: TEXT" and a hint to COMMAND --help; returns 2.
int commandMisused(CommandIo& io, std::string_view command, std::string_view text);

// The whole program (without the program's name in args): returns the exit
// status.
int ServiceMain(const std::vector<std::string>& args, CommandIo& io);
// The process's entry: also sets the process up to write no core file.
int ServiceMain(const std::vector<std::string>& args);

}  // namespace vpnservice
