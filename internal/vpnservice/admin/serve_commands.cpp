// The family of `serve` on the command line: the running service itself
// lives in serve/ (serve_command.h); this hands it the arguments and gives
// its exit status.
#include "internal/vpnservice/admin/service_command.h"
#include "internal/vpnservice/serve/serve_command.h"

namespace vpnservice {

namespace {

int runServe(const std::vector<std::string>& args, CommandIo& io) {
  vpnproto::Result<ServeCommand> command = parseServeCommand(args);
  if (!command) return commandMisused(io, "serve", command.error().text);
  if (vpnproto::Status error = serve(*command, io.err)) return commandFailed(io, error->text);
  return 0;
}

}  // namespace

std::span<const Subcommand> serveCommands() {
  static const std::string help = serveUsage();
  static const Subcommand commands[] = {{"serve", "run the access service", help, runServe}};
  return commands;
}

}  // namespace vpnservice
