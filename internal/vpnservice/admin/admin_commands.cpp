// The administration commands: accounts in the store, importing the old
// accounts file, and migrating the store's schema. What a command did is
// said in one line on standard error, beside its prompts; standard output
// carries only what was asked for (the list of accounts).
#include <charconv>
#include <variant>

#include "internal/common/command_options.h"
#include "internal/common/file_bytes.h"
#include "internal/common/ip_address.h"
#include "internal/common/secret.h"
#include "internal/vpnservice/access/password_hash.h"
#include "internal/vpnservice/admin/accounts_file.h"
#include "internal/vpnservice/admin/password_prompt.h"
#include "internal/vpnservice/admin/service_command.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

namespace {

using common::CommandOptions;

#define DATABASE_HELP                                                         \
  "  --database FILE|URL  the store: a SQLite file, by default\n"             \
  "                       " GATEPASS_DEFAULT_DATABASE                         \
  ",\n"                                                                       \
  "                       or postgresql://...; its schema is brought up to\n" \
  "                       date first\n"

constexpr char kAddAccountHelp[] =
    "Usage: gatepass-service add-account --emp-no NUMBER [--name NAME]\n"
    "           [--department DEPARTMENT] [--iterations COUNT] [--database FILE|URL]\n"
    "\n"
    "Adds an account. The password is read from standard input: hidden and asked\n"
    "twice on a terminal, otherwise the first line. It is never taken from the\n"
    "command line, where other users of the machine could see it, and it is stored\n"
    "only as a PBKDF2-HMAC-SHA256 hash of COUNT iterations (default 600000).\n"
    "\n" DATABASE_HELP
    "\n"
    "Example:\n"
    "  printf '%s\\n' 'correct horse' | gatepass-service add-account \\\n"
    "      --emp-no E1001 --name 'Zhang San' --department 'R&D'\n";

constexpr char kSetPasswordHelp[] =
    "Usage: gatepass-service set-password --emp-no NUMBER [--iterations COUNT]\n"
    "           [--database FILE|URL]\n"
    "\n"
    "Gives an account a new password, read from standard input as add-account\n"
    "reads it, hashed with COUNT iterations (default 600000).\n"
    "\n" DATABASE_HELP;

constexpr char kDisableHelp[] =
    "Usage: gatepass-service disable --emp-no NUMBER [--database FILE|URL]\n"
    "\n"
    "Refuses every later login of the account, right password or not, until it\n"
    "is enabled again. The account and its password stay.\n"
    "\n" DATABASE_HELP;

constexpr char kEnableHelp[] =
    "Usage: gatepass-service enable --emp-no NUMBER [--database FILE|URL]\n"
    "\n"
    "Lets a disabled account log in again.\n"
    "\n" DATABASE_HELP;

constexpr char kRemoveHelp[] =
    "Usage: gatepass-service remove-account --emp-no NUMBER [--database FILE|URL]\n"
    "\n"
    "Deletes the account. Its access records stay until they are an hour old.\n"
    "\n" DATABASE_HELP;

constexpr char kListHelp[] =
    "Usage: gatepass-service list-accounts [--database FILE|URL]\n"
    "\n"
    "Lists the accounts, one a line, fields separated by tabs: employee number,\n"
    "name, department, enabled or disabled, and the password hash's iteration\n"
    "count. No hash is shown.\n"
    "\n" DATABASE_HELP;

constexpr char kImportHelp[] =
    "Usage: gatepass-service import-accounts FILE [--database FILE|URL]\n"
    "\n"
    "Adds the accounts of an accounts file of earlier versions (one account a\n"
    "line: employee number, name, department and password hash, separated by\n"
    "tabs) to the store. Nothing is added when a line is bad or a number already\n"
    "has an account in the store.\n"
    "\n" DATABASE_HELP;

constexpr char kMigrateHelp[] =
    "Usage: gatepass-service migrate [--database FILE|URL]\n"
    "\n"
    "Creates the store's schema, or brings it to this version's. Safe to run\n"
    "again and from several instances at once.\n"
    "\n" DATABASE_HELP;

constexpr char kClearFailuresHelp[] =
    "Usage: gatepass-service clear-failures --emp-no NUMBER | --source ADDRESS\n"
    "           [--database FILE|URL]\n"
    "\n"
    "Forgets the failed logins counted against an employee number (from every\n"
    "address) or against a source address (for every number; an IPv6 address\n"
    "stands for its whole /64), so that their logins are heard at once again.\n"
    "\n" DATABASE_HELP;

struct Parsed {
  common::CommandOptions options;
  std::string database;
};

// The options after `first`, with --database and the command's own; a bad
// line is reported through `misused`.
vpnproto::Result<Parsed> parseOptions(const std::vector<std::string>& args, std::size_t first,
                                      std::set<std::string_view> allowed) {
  allowed.insert("--database");
  vpnproto::Result<common::CommandOptions> options =
      common::CommandOptions::parse(args, first, allowed);
  if (!options) return std::unexpected(options.error());
  std::string database =
      options->has("--database") ? options->get("--database") : std::string(kDefaultDatabase);
  if (database.empty()) return vpnproto::fail("option --database needs a value");
  return Parsed{std::move(*options), std::move(database)};
}

vpnproto::Result<std::uint32_t> iterationsOption(const common::CommandOptions& options) {
  if (!options.has("--iterations")) return kDefaultIterations;
  const std::string text = options.get("--iterations");
  std::uint32_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < 1 ||
      count > kMaxIterations) {
    return vpnproto::fail("--iterations needs a whole number from 1 to " +
                          std::to_string(kMaxIterations));
  }
  return count;
}

// The store, its schema brought up to date; every change is on the disk
// before the command says it is done.
vpnproto::Result<std::unique_ptr<Store>> openMigrated(const std::string& database) {
  vpnproto::Result<std::unique_ptr<Store>> store =
      openStore(database, StoreSettings{}, StoreUse::kAdministration);
  if (!store) return store;
  if (vpnproto::Status error = (*store)->migrate()) return std::unexpected(*error);
  return store;
}

// A new password from standard input, hashed: hidden and asked twice on a
// terminal, else one line. Prompts go to standard error.
vpnproto::Result<std::string> readNewPasswordHash(CommandIo& io, std::string_view empNo,
                                                  std::uint32_t iterations) {
  PasswordPrompt prompt(io.in);
  if (prompt.typed()) io.err.write("Password for " + std::string(empNo) + ": ");
  vpnproto::Result<std::string> password = prompt.read(io.err);
  if (!password) return vpnproto::fail("no password read");
  common::WipeOnExit wipe(*password);
  if (prompt.typed()) {
    io.err.write("Password again: ");
    vpnproto::Result<std::string> again = prompt.read(io.err);
    const bool same = again && *again == *password;
    if (again) common::wipe(*again);
    if (!same) return vpnproto::fail("the two passwords differ");
  }
  if (password->empty()) return vpnproto::fail("the password is empty");
  vpnproto::Result<PasswordHash> hash = hashPassword(*password, iterations);
  if (!hash) return std::unexpected(hash.error());
  return formatPasswordHash(*hash);
}

// A command that names one account: its options parsed, the store open and
// the account found (or, for add-account, known to be missing).
struct AccountCommand {
  Parsed parsed;
  std::string empNo;
  std::unique_ptr<Store> store;
  std::optional<StoredAccount> account;
};

// Returns the exit status when the command cannot go on.
std::variant<AccountCommand, int> openAccountCommand(const std::vector<std::string>& args,
                                                     CommandIo& io, std::string_view name,
                                                     std::set<std::string_view> allowed) {
  allowed.insert("--emp-no");
  vpnproto::Result<Parsed> parsed = parseOptions(args, 0, std::move(allowed));
  if (!parsed) return commandMisused(io, name, parsed.error().text);
  vpnproto::Result<std::string> empNo = parsed->options.required("--emp-no");
  if (!empNo) return commandMisused(io, name, empNo.error().text);
  vpnproto::Result<std::unique_ptr<Store>> store = openMigrated(parsed->database);
  if (!store) return commandFailed(io, store.error().text);
  vpnproto::Result<std::optional<StoredAccount>> account = (*store)->findAccount(*empNo);
  if (!account) return commandFailed(io, account.error().text);
  return AccountCommand{std::move(*parsed), std::move(*empNo), std::move(*store),
                        std::move(*account)};
}

int addAccount(const std::vector<std::string>& args, CommandIo& io) {
  auto opened =
      openAccountCommand(args, io, "add-account", {"--name", "--department", "--iterations"});
  if (const int* status = std::get_if<int>(&opened)) return *status;
  AccountCommand& command = std::get<AccountCommand>(opened);
  const common::CommandOptions& options = command.parsed.options;
  StoredAccount account{
      command.empNo, options.get("--name"), options.get("--department"), {}, false};
  if (vpnproto::Status error = checkAccountFields(account)) {
    return commandMisused(io, "add-account", error->text);
  }
  vpnproto::Result<std::uint32_t> iterations = iterationsOption(options);
  if (!iterations) return commandMisused(io, "add-account", iterations.error().text);
  if (command.account) {
    return commandFailed(io, "employee number " + command.empNo + " already has an account");
  }
  vpnproto::Result<std::string> hash = readNewPasswordHash(io, command.empNo, *iterations);
  if (!hash) return commandFailed(io, hash.error().text);
  account.passwordHash = std::move(*hash);
  if (vpnproto::Status error = command.store->addAccount(account)) {
    return commandFailed(io, error->text);
  }
  common::printLine(io.err, {"added", command.empNo});
  return 0;
}

int setPassword(const std::vector<std::string>& args, CommandIo& io) {
  auto opened = openAccountCommand(args, io, "set-password", {"--iterations"});
  if (const int* status = std::get_if<int>(&opened)) return *status;
  AccountCommand& command = std::get<AccountCommand>(opened);
  vpnproto::Result<std::uint32_t> iterations = iterationsOption(command.parsed.options);
  if (!iterations) return commandMisused(io, "set-password", iterations.error().text);
  if (!command.account) return commandFailed(io, "no account has number " + command.empNo);
  vpnproto::Result<std::string> hash = readNewPasswordHash(io, command.empNo, *iterations);
  if (!hash) return commandFailed(io, hash.error().text);
  // Only the password: a change another administrator made to the account
  // while this one typed stays.
  if (vpnproto::Status error = command.store->setPasswordHash(command.empNo, *hash)) {
    return commandFailed(io, error->text);
  }
  common::printLine(io.err, {"new password set for", command.empNo});
  return 0;
}

int setDisabled(const std::vector<std::string>& args, CommandIo& io, bool disabled) {
  auto opened = openAccountCommand(args, io, disabled ? "disable" : "enable", {});
  if (const int* status = std::get_if<int>(&opened)) return *status;
  AccountCommand& command = std::get<AccountCommand>(opened);
  if (!command.account) return commandFailed(io, "no account has number " + command.empNo);
  if (vpnproto::Status error = command.store->setDisabled(command.empNo, disabled)) {
    return commandFailed(io, error->text);
  }
  common::printLine(io.err, {command.empNo, disabled ? "is disabled" : "is enabled"});
  return 0;
}

int disable(const std::vector<std::string>& args, CommandIo& io) {
  return setDisabled(args, io, true);
}

int enable(const std::vector<std::string>& args, CommandIo& io) {
  return setDisabled(args, io, false);
}

int removeAccount(const std::vector<std::string>& args, CommandIo& io) {
  auto opened = openAccountCommand(args, io, "remove-account", {});
  if (const int* status = std::get_if<int>(&opened)) return *status;
  AccountCommand& command = std::get<AccountCommand>(opened);
  if (!command.account) return commandFailed(io, "no account has number " + command.empNo);
  if (vpnproto::Status error = command.store->removeAccount(command.empNo)) {
    return commandFailed(io, error->text);
  }
  common::printLine(io.err, {"removed", command.empNo});
  return 0;
}

int listAccounts(const std::vector<std::string>& args, CommandIo& io) {
  vpnproto::Result<Parsed> parsed = parseOptions(args, 0, {});
  if (!parsed) return commandMisused(io, "list-accounts", parsed.error().text);
  vpnproto::Result<std::unique_ptr<Store>> store = openMigrated(parsed->database);
  if (!store) return commandFailed(io, store.error().text);
  vpnproto::Result<std::vector<StoredAccount>> accounts = (*store)->listAccounts();
  if (!accounts) return commandFailed(io, accounts.error().text);
  for (const StoredAccount& account : *accounts) {
    vpnproto::Result<PasswordHash> hash = parsePasswordHash(account.passwordHash);
    const std::string iterations = hash ? std::to_string(hash->iterations) : "damaged";
    io.out.write(account.empNo + "\t" + account.name + "\t" + account.department + "\t" +
                 (account.disabled ? "disabled" : "enabled") + "\t" + iterations + "\n");
  }
  return 0;
}

int importAccounts(const std::vector<std::string>& args, CommandIo& io) {
  if (args.empty() || args[0].starts_with("--")) {
    return commandMisused(io, "import-accounts", "no accounts file given");
  }
  const std::string& file = args[0];
  vpnproto::Result<Parsed> parsed = parseOptions(args, 1, {});
  if (!parsed) return commandMisused(io, "import-accounts", parsed.error().text);
  vpnproto::Result<std::string> text = common::readFileBytes(file);
  if (!text) return commandFailed(io, text.error().text);
  vpnproto::Result<std::vector<StoredAccount>> accounts = parseAccountsFile(*text);
  if (!accounts) return commandFailed(io, file + ", " + accounts.error().text);
  vpnproto::Result<std::unique_ptr<Store>> store = openMigrated(parsed->database);
  if (!store) return commandFailed(io, store.error().text);
  for (const StoredAccount& account : *accounts) {
    vpnproto::Result<std::optional<StoredAccount>> found = (*store)->findAccount(account.empNo);
    if (!found) return commandFailed(io, found.error().text);
    if (*found) {
      return commandFailed(io, file + ": employee number " + account.empNo +
                                   " already has an account in the store; nothing imported");
    }
  }
  std::size_t added = 0;
  for (const StoredAccount& account : *accounts) {
    if (vpnproto::Status error = (*store)->addAccount(account)) {
      return commandFailed(io, file + ": adding " + account.empNo + ": " + error->text + " (" +
                                   std::to_string(added) + " of " +
                                   std::to_string(accounts->size()) + " imported)");
    }
    ++added;
  }
  common::printLine(io.err, {"imported", std::to_string(added), "account(s) from", file});
  return 0;
}

int migrate(const std::vector<std::string>& args, CommandIo& io) {
  vpnproto::Result<Parsed> parsed = parseOptions(args, 0, {});
  if (!parsed) return commandMisused(io, "migrate", parsed.error().text);
  vpnproto::Result<std::unique_ptr<Store>> store = openMigrated(parsed->database);
  if (!store) return commandFailed(io, store.error().text);
  common::printLine(io.err, {"the store's schema is up to date"});
  return 0;
}

int clearFailures(const std::vector<std::string>& args, CommandIo& io) {
  vpnproto::Result<Parsed> parsed = parseOptions(args, 0, {"--emp-no", "--source"});
  if (!parsed) return commandMisused(io, "clear-failures", parsed.error().text);
  const bool byNumber = parsed->options.has("--emp-no");
  if (byNumber == parsed->options.has("--source")) {
    return commandMisused(io, "clear-failures", "give either --emp-no or --source");
  }
  vpnproto::Result<std::string> value =
      parsed->options.required(byNumber ? "--emp-no" : "--source");
  if (!value) return commandMisused(io, "clear-failures", value.error().text);
  if (!byNumber && !common::parseIpAddress(*value)) {
    return commandMisused(io, "clear-failures",
                          "--source needs an IP address, such as 192.0.2.7 or 2001:db8::1");
  }
  vpnproto::Result<std::unique_ptr<Store>> store = openMigrated(parsed->database);
  if (!store) return commandFailed(io, store.error().text);
  const std::string prefix = byNumber ? std::string() : common::sourcePrefix(*value);
  vpnproto::Result<std::int64_t> cleared =
      byNumber ? (*store)->clearFailuresOfNumber(*value) : (*store)->clearFailuresOfSource(prefix);
  if (!cleared) return commandFailed(io, cleared.error().text);
  common::printLine(io.err, {"cleared", std::to_string(*cleared), "failure counter(s) of",
                             byNumber ? "employee number " + *value : "source " + prefix});
  return 0;
}

constexpr Subcommand kCommands[] = {
    {"add-account", "add an account; its password is read from standard input", kAddAccountHelp,
     addAccount},
    {"set-password", "give an account a new password", kSetPasswordHelp, setPassword},
    {"disable", "refuse an account's logins", kDisableHelp, disable},
    {"enable", "allow a disabled account's logins again", kEnableHelp, enable},
    {"remove-account", "delete an account", kRemoveHelp, removeAccount},
    {"list-accounts", "list the accounts (no hashes)", kListHelp, listAccounts},
    {"import-accounts", "add the accounts of an old accounts file", kImportHelp, importAccounts},
    {"migrate", "create or update the store's schema", kMigrateHelp, migrate},
    {"clear-failures", "forget the failed logins of a number or an address", kClearFailuresHelp,
     clearFailures},
};

}  // namespace

std::span<const Subcommand> adminCommands() { return kCommands; }

}  // namespace vpnservice
