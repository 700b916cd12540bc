// The gate on the command line: `gatepass-service gate` keeps the kernel's
// sets of admitted addresses equal to the store's live admissions (gate/),
// as its own process under its own unit, with CAP_NET_ADMIN alone and only
// read access to the store.
#include "internal/vpnservice/admin/service_command.h"
#include "internal/vpnservice/admin/store_options.h"
#include "internal/vpnservice/gate/admission_set.h"
#include "internal/vpnservice/gate/gate_control.h"
#include "internal/vpnservice/gate/gate_loop.h"
#include "internal/vpnservice/gate/store_feed.h"
#include "internal/vpnservice/net/service_log.h"
#include "internal/vpnservice/net/systemd_notify.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

namespace {

constexpr char kGateHelp[] =
    "Usage: gatepass-service gate [--database FILE|URL] [--log-format text|json]\n"
    "\n"
    "Keeps the packet filter's sets of admitted addresses (nftables: table inet\n"
    "gatepass, sets admitted_v4 and admitted_v6) equal to the live admissions of\n"
    "the store, for a gateway's rules to let in (dist/nftables/gatepass-gate.nft).\n"
    "Each element lapses by itself at its admission's end; an admission ended\n"
    "early is deleted within a second. Reads the store only, and needs\n"
    "CAP_NET_ADMIN. Runs until SIGINT or SIGTERM; SIGHUP reads all the\n"
    "admissions again (after the packet filter was loaded anew). Tells systemd\n"
    "when the sets first hold the admissions read in full.\n"
    "\n"
    "  --database FILE|URL    the store: a SQLite file, by default\n"
    "                         " GATEPASS_DEFAULT_DATABASE
    ",\n"
    "                         or postgresql://... of a role that may read the\n"
    "                         admissions; its schema is not changed\n"
    "  --log-format text|json one log line per event on standard error\n";

struct GateCommand {
  std::string database;
  LogFormat logFormat = LogFormat::kText;
};

vpnproto::Result<GateCommand> parseGateCommand(const std::vector<std::string>& args) {
  vpnproto::Result<Parsed> parsed = parseOptions(args, 0, {"--log-format"});
  if (!parsed) return std::unexpected(parsed.error());
  GateCommand command;
  command.database = std::move(parsed->database);
  if (parsed->options.has("--log-format")) {
    const std::string format = parsed->options.get("--log-format");
    if (format != "text" && format != "json") {
      return vpnproto::fail("--log-format needs text or json");
    }
    command.logFormat = format == "json" ? LogFormat::kJson : LogFormat::kText;
  }
  return command;
}

// The store, open to read, with the admissions' tables in it.
vpnproto::Result<std::unique_ptr<Store>> openToRead(const std::string& database,
                                                    const GateSettings& settings) {
  StoreSettings storeSettings;
  storeSettings.admissionPollInterval = settings.sqlitePollInterval;
  storeSettings.postgresConnections = settings.postgresConnections;
  vpnproto::Result<std::unique_ptr<Store>> store =
      openStore(database, storeSettings, StoreUse::kReading);
  if (!store) return store;
  vpnproto::Result<std::int64_t> version = (*store)->schemaVersion();
  if (!version) return std::unexpected(version.error());
  if (*version < kAdmissionsSchemaStep) {
    return vpnproto::fail(
        "the store holds no admissions yet (its schema is at step " + std::to_string(*version) +
        ", admissions came with step " + std::to_string(kAdmissionsSchemaStep) +
        "): start the service of this version on it, or run gatepass-service migrate");
  }
  return store;
}

int runGate(const std::vector<std::string>& args, CommandIo& io) {
  vpnproto::Result<GateCommand> command = parseGateCommand(args);
  if (!command) return commandMisused(io, "gate", command.error().text);
  const GateSettings settings;
  vpnproto::Result<std::unique_ptr<Store>> store = openToRead(command->database, settings);
  if (!store) return commandFailed(io, store.error().text);
  vpnproto::Result<std::unique_ptr<GateControl>> control = GateControl::make();
  if (!control) return commandFailed(io, control.error().text);
  if (vpnproto::Status error = (*control)->handleSignals()) return commandFailed(io, error->text);
  vpnproto::Result<AdmissionSet> set = AdmissionSet::open(settings);
  if (!set) return commandFailed(io, set.error().text);

  ServiceLog log(command->logFormat,
                 [&io](std::string_view line) { common::printLine(io.err, {line}); });
  const auto logLine = [&log](std::string_view line) { log.announce(line); };
  StoreFeed feed(**store, settings.maxAdmissions, systemClock(), logLine);
  GateLoop loop(*set, feed, settings, systemClock(), logLine);
  loop.run(**control, [] { notifySystemd("READY=1"); });
  notifySystemd("STOPPING=1");
  return 0;
}

}  // namespace

std::span<const Subcommand> gateCommands() {
  static const Subcommand commands[] = {
      {"gate", "keep the packet filter's sets of admitted addresses", kGateHelp, runGate}};
  return commands;
}

}  // namespace vpnservice
