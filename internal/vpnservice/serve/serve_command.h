// `gatepass-service serve`: its options, its help and the running service.
//
// serve listens for the access API (HTTPS, client certificates required),
// and, when asked, for the records page (HTTPS, no client certificate) and
// for the health check (plain HTTP, loopback unless an address is given).
// It says where in one line per listener on standard error, tells systemd
// it is ready, logs there as text or JSON lines, and runs until SIGINT or
// SIGTERM. Options take their value as the next argument or after "=".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/common/streams.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnservice/net/service_log.h"
#include "internal/vpnservice/settings.h"

namespace vpnservice {

struct ListenAddress {
  std::string address;  // without brackets
  int port = 0;         // 0: a free port
};

struct ServeCommand {
  ListenAddress listen;
  std::optional<ListenAddress> recordsListen;
  std::optional<ListenAddress> healthListen;
  std::string certFile;
  std::string keyFile;
  std::string clientCaFile;
  std::string database;  // a SQLite file or a postgresql:// URL
  LogFormat logFormat = LogFormat::kText;
  ServiceSettings settings;
  bool help = false;
};

// The help text, with the settings' defaults.
std::string serveUsage();

// The command from the arguments after "serve", "--name=value" already split.
vpnproto::Result<ServeCommand> parseServeCommand(const std::vector<std::string>& args);

// Serves until SIGINT or SIGTERM (service.h); err takes the log.
vpnproto::Status serve(const ServeCommand& command, common::Output& err);

}  // namespace vpnservice
