// The command line of gatepass-service, the reference access service:
//
//   gatepass-service serve --listen ADDRESS:PORT --cert FILE --key FILE
//                          --client-ca FILE --accounts FILE [OPTION...]
//   gatepass-service add-account --accounts FILE --emp-no NUMBER
//                          [--name NAME] [--department DEPARTMENT]
//                          [--iterations COUNT]
//   gatepass-service --help
//
// add-account reads the password from standard input: hidden and asked twice
// on a terminal, otherwise one line. It is never taken from the command
// line, where other users of the machine could see it.
//
// serve is in serve_command.h.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "internal/vpnclient/streams.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnservice/serve_command.h"

namespace vpnservice {

struct AddAccountCommand {
  std::string accountsFile;
  std::string empNo;
  std::string name;
  std::string department;
  std::uint32_t iterations = 0;
};

struct HelpCommand {};

using ServiceCommand = std::variant<ServeCommand, AddAccountCommand, HelpCommand>;

extern const char kServiceUsage[];

// The command the arguments (without the program's name) ask for, or the
// reason they do not make one.
vpnproto::Result<ServiceCommand> parseServiceCommand(const std::vector<std::string>& args);

// Adds the account, reading its password from in; prompts go to err.
vpnproto::Status addAccountFrom(const AddAccountCommand& command, vpnclient::Input& in,
                                vpnclient::Output& err);

// The whole program: returns the exit status (0, 1 on failure, 2 for a bad
// command line).
int ServiceMain(const std::vector<std::string>& args);

}  // namespace vpnservice
