// The administration commands: accounts in the store, importing the old
// accounts file, and migrating the store's schema. What a command did is
// said in one line on standard error, beside its prompts; standard output
// carries only what was asked for (the list of accounts).
#include <variant>

#include "internal/common/command_options.h"
#include "internal/common/file_bytes.h"
#include "internal/common/ip_address.h"
#include "internal/common/secret.h"
#include "internal/vpnservice/access/argon2id_hash.h"
#include "internal/vpnservice/access/password_hash.h"
#include "internal/vpnservice/admin/accounts_file.h"
#include "internal/vpnservice/admin/password_prompt.h"
#include "internal/vpnservice/admin/service_command.h"
#include "internal/vpnservice/admin/store_options.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

namespace {

using common::CommandOptions;

#define HASH_OPTIONS "[--argon2-memory KIB --argon2-passes N | --iterations COUNT]"

// How a new password is hashed, with the defaults of LoginSettings.
std::string hashHelp() {
  const Argon2Cost argon2 = LoginSettings{}.argon2;
  return "\n"
         "The password is stored only as a hash, in the scheme the store writes\n"
         "(password-scheme): Argon2id of KIB KiB of memory and N passes (default\n" +
         std::to_string(argon2.memoryKiB) + " and " + std::to_string(argon2.passes) +
         "; weaker than every configuration of current password-storage\n"
         "guidance is refused), or, in a store not yet switched from PBKDF2,\n"
         "PBKDF2-HMAC-SHA256 of COUNT iterations (default " +
         std::to_string(kDefaultIterations) + ").\n";
}

std::string addAccountHelp() {
  return "Usage: gatepass-service add-account --emp-no NUMBER [--name NAME]\n"
         "           [--department DEPARTMENT] [--database FILE|URL]\n"
         "           " HASH_OPTIONS
         "\n"
         "\n"
         "Adds an account. The password is read from standard input: hidden and asked\n"
         "twice on a terminal, otherwise the first line. It is never taken from the\n"
         "command line, where other users of the machine could see it.\n" +
         hashHelp() +
         "\n" DATABASE_HELP
         "\n"
         "Example:\n"
         "  printf '%s\\n' 'correct horse' | gatepass-service add-account \\\n"
         "      --emp-no E1001 --name 'Zhang San' --department 'R&D'\n";
}

std::string setPasswordHelp() {
  return "Usage: gatepass-service set-password --emp-no NUMBER [--database FILE|URL]\n"
         "           " HASH_OPTIONS
         "\n"
         "\n"
         "Gives an account a new password, read from standard input as add-account\n"
         "reads it.\n" +
         hashHelp() + "\n" DATABASE_HELP;
}

constexpr char kDisableHelp[] =
    "Usage: gatepass-service disable --emp-no NUMBER [--database FILE|URL]\n"
    "\n"
    "Refuses every later login of the account, right password or not, until it\n"
    "is enabled again, and ends its admissions at once. The account and its\n"
    "password stay.\n"
    "\n" DATABASE_HELP;

constexpr char kEnableHelp[] =
    "Usage: gatepass-service enable --emp-no NUMBER [--database FILE|URL]\n"
    "\n"
    "Lets a disabled account log in again.\n"
    "\n" DATABASE_HELP;

constexpr char kRemoveHelp[] =
    "Usage: gatepass-service remove-account --emp-no NUMBER [--database FILE|URL]\n"
    "\n"
    "Deletes the account and ends its admissions. Its access records stay until\n"
    "they are an hour old.\n"
    "\n" DATABASE_HELP;

constexpr char kListHelp[] =
    "Usage: gatepass-service list-accounts [--database FILE|URL]\n"
    "\n"
    "Lists the accounts, one a line, fields separated by tabs: employee number,\n"
    "name, department, enabled or disabled, the password hash's scheme\n"
    "(argon2id, pbkdf2-sha256, or damaged) and its cost (m=KIB,t=PASSES, or the\n"
    "iteration count). No hash is shown. An account still in pbkdf2-sha256 is\n"
    "moved to argon2id by its next sign-in once the store writes Argon2id.\n"
    "\n" DATABASE_HELP;

constexpr char kImportHelp[] =
    "Usage: gatepass-service import-accounts FILE [--database FILE|URL]\n"
    "\n"
    "Adds the accounts of an accounts file of earlier versions (one account a\n"
    "line: employee number, name, department and password hash, separated by\n"
    "tabs) to the store. Nothing is added when a line is bad, a number already\n"
    "has an account in the store, or a hash is Argon2id while the store still\n"
    "writes PBKDF2. Each hash is kept as it is; PBKDF2 ones are moved to Argon2id\n"
    "at their next sign-in once the store writes Argon2id.\n"
    "\n" DATABASE_HELP;

constexpr char kMigrateHelp[] =
    "Usage: gatepass-service migrate [--database FILE|URL]\n"
    "\n"
    "Creates the store's schema, or brings it to this version's. Safe to run\n"
    "again and from several instances at once.\n"
    "\n" DATABASE_HELP;

constexpr char kPasswordSchemeHelp[] =
    "Usage: gatepass-service password-scheme [argon2id|pbkdf2-sha256]\n"
    "           [--database FILE|URL]\n"
    "\n"
    "Without a scheme, prints the scheme new password hashes are written in, for\n"
    "every instance of the store. With one, writes new hashes in it from now on:\n"
    "argon2id also moves each PBKDF2 account to Argon2id at its next sign-in. A\n"
    "store made by this version writes argon2id from the start; one upgraded from\n"
    "an earlier version writes pbkdf2-sha256 until switched, since an instance of\n"
    "an earlier version checks PBKDF2 only. Switch once every instance runs this\n"
    "version.\n"
    "\n" DATABASE_HELP;

constexpr char kClearFailuresHelp[] =
    "Usage: gatepass-service clear-failures --emp-no NUMBER | --source ADDRESS\n"
    "           [--database FILE|URL]\n"
    "\n"
    "Forgets the failed logins counted against an employee number (from every\n"
    "address) or against a source address (for every number; an IPv6 address\n"
    "stands for its whole /64), so that their logins are heard at once again.\n"
    "\n" DATABASE_HELP;

// How a new password is hashed: the store's scheme, at the cost the options
// give or the default. An option of the other scheme is refused rather than
// ignored.
struct NewHash {
  PasswordScheme scheme = PasswordScheme::kArgon2id;
  std::uint32_t iterations = kDefaultIterations;
  Argon2Cost argon2;
};

vpnproto::Result<NewHash> newHashOptions(const common::CommandOptions& options) {
  NewHash how;
  for (vpnproto::Status error :
       {options.readCount("--iterations", how.iterations, kMaxIterations),
        options.readCount("--argon2-memory", how.argon2.memoryKiB, kMaxArgon2MemoryKiB),
        options.readCount("--argon2-passes", how.argon2.passes, kMaxArgon2Passes)}) {
    if (error) return std::unexpected(*error);
  }
  if (vpnproto::Status error = checkArgon2Cost(how.argon2)) return std::unexpected(*error);
  return how;
}

// The options of the scheme the store does not write are refused.
vpnproto::Status checkSchemeOptions(const common::CommandOptions& options, PasswordScheme scheme) {
  const bool argon2 = scheme == PasswordScheme::kArgon2id;
  for (std::string_view name : {"--iterations", "--argon2-memory", "--argon2-passes"}) {
    if (options.has(name) && argon2 == (name == "--iterations")) {
      return vpnproto::Error{
          std::string(name) + " is for " + (argon2 ? "pbkdf2-sha256" : "argon2id") +
          " hashes, and the store writes " + std::string(passwordSchemeName(scheme))};
    }
  }
  return std::nullopt;
}

// A new password from standard input, hashed: hidden and asked twice on a
// terminal, else one line. Prompts go to standard error.
vpnproto::Result<std::string> readNewPasswordHash(CommandIo& io, std::string_view empNo,
                                                  const NewHash& how) {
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
  vpnproto::Result<PasswordHash> hash = how.scheme == PasswordScheme::kArgon2id
                                            ? hashPassword(*password, how.argon2)
                                            : hashPassword(*password, how.iterations);
  if (!hash) return std::unexpected(hash.error());
  return formatPasswordHash(*hash);
}

// A command that names one account: its options parsed, the store open and
// the account found (or, for add-account, known to be missing).
struct AccountCommand {
  Parsed parsed;
  std::string empNo;
  // Owned here, so the store stays open from the lookup until the command has made its change.
  std::unique_ptr<Store> store;
  // The account as it was before any password prompt. Empty means that no account has the number,
  // which add-account wants and the other commands refuse.
  std::optional<StoredAccount> account;
};

// How the command's new password is hashed, in the store's scheme; the
// exit status when it cannot be.
std::variant<NewHash, int> newHashFor(AccountCommand& command, CommandIo& io,
                                      std::string_view name) {
  const common::CommandOptions& options = command.parsed.options;
  vpnproto::Result<NewHash> how = newHashOptions(options);
  if (!how) return commandMisused(io, name, how.error().text);
  vpnproto::Result<PasswordScheme> scheme = command.store->passwordScheme();
  if (!scheme) return commandFailed(io, scheme.error().text);
  if (vpnproto::Status error = checkSchemeOptions(options, *scheme)) {
    return commandMisused(io, name, error->text);
  }
  how->scheme = *scheme;
  return *how;
}

// Returns the exit status when the command cannot go on.
std::variant<AccountCommand, int> openAccountCommand(const std::vector<std::string>& args,
                                                     CommandIo& io, std::string_view name,
                                                     std::set<std::string_view> allowed) {
  // Added for the caller, as parseOptions adds --database. Mistakes found up to the --emp-no check
  // are answered before the store is opened, so they neither create nor migrate a database.
  allowed.insert("--emp-no");
  vpnproto::Result<Parsed> parsed = parseOptions(args, 0, std::move(allowed));
  if (!parsed) return commandMisused(io, name, parsed.error().text);
  vpnproto::Result<std::string> empNo = parsed->options.required("--emp-no");
  if (!empNo) return commandMisused(io, name, empNo.error().text);
  vpnproto::Result<std::unique_ptr<Store>> store = openMigrated(parsed->database);
  if (!store) return commandFailed(io, store.error().text);
  // Two layers: the Result fails when the lookup itself fails, while an empty optional inside a
  // good Result means there is no such account. Only the first ends the command here.
  vpnproto::Result<std::optional<StoredAccount>> account = (*store)->findAccount(*empNo);
  if (!account) return commandFailed(io, account.error().text);
  // The store and the strings are moved out, so the locals above must not be used after this.
  return AccountCommand{std::move(*parsed), std::move(*empNo), std::move(*store),
                        std::move(*account)};
}

int addAccount(const std::vector<std::string>& args, CommandIo& io) {
  auto opened = openAccountCommand(
      args, io, "add-account",
      {"--name", "--department", "--iterations", "--argon2-memory", "--argon2-passes"});
  if (const int* status = std::get_if<int>(&opened)) return *status;
  AccountCommand& command = std::get<AccountCommand>(opened);
  const common::CommandOptions& options = command.parsed.options;
  StoredAccount account{
      command.empNo, options.get("--name"), options.get("--department"), {}, false};
  if (vpnproto::Status error = checkAccountFields(account)) {
    return commandMisused(io, "add-account", error->text);
  }
  auto how = newHashFor(command, io, "add-account");
  if (const int* status = std::get_if<int>(&how)) return *status;
  if (command.account) {
    return commandFailed(io, "employee number " + command.empNo + " already has an account");
  }
  vpnproto::Result<std::string> hash =
      readNewPasswordHash(io, command.empNo, std::get<NewHash>(how));
  if (!hash) return commandFailed(io, hash.error().text);
  account.passwordHash = std::move(*hash);
  if (vpnproto::Status error = command.store->addAccount(account)) {
    return commandFailed(io, error->text);
  }
  common::printLine(io.err, {"added", command.empNo});
  return 0;
}

int setPassword(const std::vector<std::string>& args, CommandIo& io) {
  auto opened = openAccountCommand(args, io, "set-password",
                                   {"--iterations", "--argon2-memory", "--argon2-passes"});
  if (const int* status = std::get_if<int>(&opened)) return *status;
  AccountCommand& command = std::get<AccountCommand>(opened);
  auto how = newHashFor(command, io, "set-password");
  if (const int* status = std::get_if<int>(&how)) return *status;
  if (!command.account) return commandFailed(io, "no account has number " + command.empNo);
  vpnproto::Result<std::string> hash =
      readNewPasswordHash(io, command.empNo, std::get<NewHash>(how));
  if (!hash) return commandFailed(io, hash.error().text);
  // Only the password: a change another administrator made to the account
  // while this one typed stays.
  if (vpnproto::Status error = command.store->setPasswordHash(command.empNo, *hash)) {
    return commandFailed(io, error->text);
  }
  common::printLine(io.err, {"new password set for", command.empNo});
  return 0;
}

// Shared by disable and enable, which differ only in the flag and the words. The account's present
// state is not looked at: disabling a disabled account makes the same store call and, if that
// succeeds, prints the same line.
int setDisabled(const std::vector<std::string>& args, CommandIo& io, bool disabled) {
  auto opened = openAccountCommand(args, io, disabled ? "disable" : "enable", {});
  if (const int* status = std::get_if<int>(&opened)) return *status;
  AccountCommand& command = std::get<AccountCommand>(opened);
  // The lookup is what turns an unknown number into an error with a clear message before any
  // change is tried.
  if (!command.account) return commandFailed(io, "no account has number " + command.empNo);
  if (vpnproto::Status error = command.store->setDisabled(command.empNo, disabled)) {
    return commandFailed(io, error->text);
  }
  common::printLine(io.err, {command.empNo, disabled ? "is disabled" : "is enabled"});
  return 0;
}

// A wrapper that fixes the flag, because the entries of kCommands hold functions taking just the
// arguments and the streams.
int disable(const std::vector<std::string>& args, CommandIo& io) {
  return setDisabled(args, io, true);
}

int enable(const std::vector<std::string>& args, CommandIo& io) {
  return setDisabled(args, io, false);
}

// Deletes without asking for confirmation; the lookup only makes sure that the number has an
// account.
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
    std::string kept = "damaged\t";
    if (hash && hash->scheme == PasswordScheme::kArgon2id) {
      kept = "argon2id\tm=" + std::to_string(hash->argon2.memoryKiB) +
             ",t=" + std::to_string(hash->argon2.passes);
    } else if (hash) {
      kept = "pbkdf2-sha256\t" + std::to_string(hash->iterations);
    }
    io.out.write(account.empNo + "\t" + account.name + "\t" + account.department + "\t" +
                 (account.disabled ? "disabled" : "enabled") + "\t" + kept + "\n");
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
  vpnproto::Result<PasswordScheme> scheme = (*store)->passwordScheme();
  if (!scheme) return commandFailed(io, scheme.error().text);
  for (const StoredAccount& account : *accounts) {
    // An instance of an earlier version may still run on a store that
    // writes PBKDF2, and could not check an Argon2id hash.
    if (*scheme == PasswordScheme::kPbkdf2Sha256 &&
        parsePasswordHash(account.passwordHash)->scheme == PasswordScheme::kArgon2id) {
      return commandFailed(io, file + ": the hash of " + account.empNo +
                                   " is argon2id, and the store still writes pbkdf2-sha256 "
                                   "(password-scheme); nothing imported");
    }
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

// openMigrated does all the work; the store is closed again when the function returns.
int migrate(const std::vector<std::string>& args, CommandIo& io) {
  vpnproto::Result<Parsed> parsed = parseOptions(args, 0, {});
  if (!parsed) return commandMisused(io, "migrate", parsed.error().text);
  vpnproto::Result<std::unique_ptr<Store>> store = openMigrated(parsed->database);
  if (!store) return commandFailed(io, store.error().text);
  common::printLine(io.err, {"the store's schema is up to date"});
  return 0;
}

int passwordScheme(const std::vector<std::string>& args, CommandIo& io) {
  const bool naming = !args.empty() && !args[0].starts_with("--");
  std::optional<PasswordScheme> named;
  if (naming) {
    named = passwordSchemeNamed(args[0]);
    if (!named)
      return commandMisused(io, "password-scheme", "the scheme is argon2id or pbkdf2-sha256");
  }
  vpnproto::Result<Parsed> parsed = parseOptions(args, naming ? 1 : 0, {});
  if (!parsed) return commandMisused(io, "password-scheme", parsed.error().text);
  vpnproto::Result<std::unique_ptr<Store>> store = openMigrated(parsed->database);
  if (!store) return commandFailed(io, store.error().text);
  if (!named) {
    vpnproto::Result<PasswordScheme> scheme = (*store)->passwordScheme();
    if (!scheme) return commandFailed(io, scheme.error().text);
    io.out.write(std::string(passwordSchemeName(*scheme)) + "\n");
    return 0;
  }
  if (vpnproto::Status error = (*store)->setPasswordScheme(*named)) {
    return commandFailed(io, error->text);
  }
  common::printLine(io.err, {"new password hashes are", std::string(passwordSchemeName(*named))});
  return 0;
}

int clearFailures(const std::vector<std::string>& args, CommandIo& io) {
  vpnproto::Result<Parsed> parsed = parseOptions(args, 0, {"--emp-no", "--source"});
  if (!parsed) return commandMisused(io, "clear-failures", parsed.error().text);
  vpnproto::Result<EitherOption> which = eitherOption(parsed->options, "--emp-no", "--source");
  if (!which) return commandMisused(io, "clear-failures", which.error().text);
  const bool byNumber = which->first;
  const std::string* value = &which->value;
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

}  // namespace

std::span<const Subcommand> adminCommands() {
  static const std::string addAccountText = addAccountHelp();
  static const std::string setPasswordText = setPasswordHelp();
  static const Subcommand commands[] = {
      {"add-account", "add an account; its password is read from standard input", addAccountText,
       addAccount},
      {"set-password", "give an account a new password", setPasswordText, setPassword},
      {"disable", "refuse an account's logins", kDisableHelp, disable},
      {"enable", "allow a disabled account's logins again", kEnableHelp, enable},
      {"remove-account", "delete an account", kRemoveHelp, removeAccount},
      {"list-accounts", "list the accounts (no hashes)", kListHelp, listAccounts},
      {"import-accounts", "add the accounts of an old accounts file", kImportHelp, importAccounts},
      {"migrate", "create or update the store's schema", kMigrateHelp, migrate},
      {"password-scheme", "show or switch the scheme of new password hashes", kPasswordSchemeHelp,
       passwordScheme},
      {"clear-failures", "forget the failed logins of a number or an address", kClearFailuresHelp,
       clearFailures},
  };
  return commands;
}

}  // namespace vpnservice
