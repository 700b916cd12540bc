// The administration commands of admissions: ending them early (revoke) and
// listing the live ones. Every instance of the store, and the gate, follow
// a revoke within a second. What a command did is said in one line on
// standard error; standard output carries only the listing.
#include <algorithm>

#include "internal/common/ip_address.h"
#include "internal/vpnservice/access/time_text.h"
#include "internal/vpnservice/admin/service_command.h"
#include "internal/vpnservice/admin/store_options.h"

namespace vpnservice {

namespace {

constexpr char kRevokeHelp[] =
    "Usage: gatepass-service revoke --address ADDRESS | --emp-no NUMBER\n"
    "           [--database FILE|URL]\n"
    "\n"
    "Ends the admission of an address (IPv4 or IPv6, exact), or every admission\n"
    "of an employee, before its end: every instance's check refuses the address\n"
    "within a second, and the gate removes it. A later login admits it again;\n"
    "to keep an employee out, disable the account.\n"
    "\n" DATABASE_HELP;

constexpr char kListAdmissionsHelp[] =
    "Usage: gatepass-service list-admissions [--database FILE|URL]\n"
    "\n"
    "Lists the live admissions, one a line, oldest first, fields separated by\n"
    "tabs: the address, the employee number, since when (the login that began\n"
    "it; renewals by the same employee keep it) and until when, in this\n"
    "machine's local time with its offset from UTC.\n"
    "\n" DATABASE_HELP;

int revoke(const std::vector<std::string>& args, CommandIo& io) {
  vpnproto::Result<Parsed> parsed = parseOptions(args, 0, {"--address", "--emp-no"});
  if (!parsed) return commandMisused(io, "revoke", parsed.error().text);
  vpnproto::Result<EitherOption> which = eitherOption(parsed->options, "--address", "--emp-no");
  if (!which) return commandMisused(io, "revoke", which.error().text);
  const bool byNumber = !which->first;
  const std::string* value = &which->value;
  AdmissionEnding ending{AdmissionEndCause::kRevoked, std::nullopt, std::nullopt,
                         std::chrono::system_clock::now()};
  if (byNumber) {
    ending.empNo = *value;
  } else {
    ending.address = common::parseIpAddress(*value);
    if (!ending.address || value->find('%') != std::string::npos) {
      return commandMisused(io, "revoke",
                            "--address needs an IP address, such as 192.0.2.7 or 2001:db8::1");
    }
  }
  vpnproto::Result<std::unique_ptr<Store>> store = openMigrated(parsed->database);
  if (!store) return commandFailed(io, store.error().text);
  vpnproto::Result<std::int64_t> ended = (*store)->endAdmissions(ending);
  if (!ended) return commandFailed(io, ended.error().text);
  common::printLine(io.err,
                    {"revoked", std::to_string(*ended), "admission(s) of",
                     byNumber ? "employee number " + *value : "address " + ending.address->text()});
  return 0;
}

int listAdmissions(const std::vector<std::string>& args, CommandIo& io) {
  vpnproto::Result<Parsed> parsed = parseOptions(args, 0, {});
  if (!parsed) return commandMisused(io, "list-admissions", parsed.error().text);
  vpnproto::Result<std::unique_ptr<Store>> store = openMigrated(parsed->database);
  if (!store) return commandFailed(io, store.error().text);
  vpnproto::Result<LiveAdmissions> live =
      (*store)->liveAdmissions(std::chrono::system_clock::now(), static_cast<std::size_t>(-1));
  if (!live) return commandFailed(io, live.error().text);
  std::vector<StoredAdmission>& admissions = live->admissions;
  std::ranges::sort(admissions, [](const StoredAdmission& a, const StoredAdmission& b) {
    return std::pair(a.since, a.admission.address.text()) <
           std::pair(b.since, b.admission.address.text());
  });
  for (const StoredAdmission& row : admissions) {
    io.out.write(row.admission.address.text() + "\t" + row.admission.empNo + "\t" +
                 localTimeText(row.since) + "\t" + localTimeText(row.admission.end) + "\n");
  }
  return 0;
}

}  // namespace

std::span<const Subcommand> admissionCommands() {
  static const Subcommand commands[] = {
      {"revoke", "end an address's or an employee's admissions", kRevokeHelp, revoke},
      {"list-admissions", "list the live admissions", kListAdmissionsHelp, listAdmissions},
  };
  return commands;
}

}  // namespace vpnservice
