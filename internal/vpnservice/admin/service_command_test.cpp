#include "internal/vpnservice/admin/service_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "internal/vpnservice/access/password_hash.h"
#include "tests/support/temp_store.h"

namespace vpnservice {
namespace {

using Args = std::vector<std::string>;

struct Ran {
  int status = 0;
  std::string out;
  std::string err;
};

// With no input given, a command that reads standard input meets its end at once. The streams live
// for one call only, so no output carries over to the next command.
Ran run(const Args& args, std::string input = "") {
  common::MemoryInput in(std::move(input));
  common::MemoryOutput out;
  common::MemoryOutput err;
  CommandIo io{in, out, err};
  const int status = ServiceMain(args, io);
  return {status, out.text(), err.text()};
}

class AdminCommands : public ::testing::Test {
 protected:
  // The command with --database naming the test's store.
  Ran admin(Args args, std::string input = "") {
    // The option goes last because the first element must stay the command word.
    args.push_back("--database");
    args.push_back(store.path());
    return run(args, std::move(input));
  }
  std::string writeFile(std::string_view name, std::string_view text) {
    // The stream is a temporary: it is flushed and closed at the end of the statement, before a
    // command gets the path. Binary mode keeps tabs and line ends as given.
    const std::string path = (store.dir() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // GoogleTest builds a new fixture for each test, so accounts and counters never pass from one
  // test to another.
  TempStore store;
};

TEST(ServiceCommand, HelpListsEveryCommandAndEachCommandHasItsOwn) {
  const Ran help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--department 'R&D'"), std::string::npos) << help.out;
  for (std::string_view name : {"serve", "add-account", "set-password", "disable", "enable",
                                "remove-account", "list-accounts", "import-accounts", "migrate",
                                "clear-failures", "revoke", "list-admissions"}) {
    EXPECT_NE(help.out.find("\n  " + std::string(name) + " "), std::string::npos) << name;
    const Ran own = run({std::string(name), "--help"});
    EXPECT_EQ(own.status, 0) << name;
    EXPECT_TRUE(own.out.starts_with("Usage: gatepass-service " + std::string(name) + " "))
        << own.out;
    EXPECT_EQ(own.err, "");
  }
  EXPECT_EQ(run({"--version"}).out, "gatepass-service 0.1\n");
}

TEST(ServiceCommand, BadCommandLinesSayWhatIsWrongWithExitStatus2) {
  struct Case {
    Args args;
    std::string err;
  };
  // Without a known command the hint names the general --help, otherwise the command's own. The
  // files named c, k and ca need not exist: the malformed --listen is what gets reported.
  const Case cases[] = {
      {{}, "gatepass-service: no command given\nTry gatepass-service --help.\n"},
      {{"run"}, "gatepass-service: unknown command run\nTry gatepass-service --help.\n"},
      {{"add-account", "--password", "x"},
       "gatepass-service: unknown option --password\nTry gatepass-service add-account --help.\n"},
      {{"add-account", "--database", "x"},
       "gatepass-service: missing option --emp-no\nTry gatepass-service add-account --help.\n"},
      {{"list-accounts", "--database"},
       "gatepass-service: option --database needs a value\n"
       "Try gatepass-service list-accounts --help.\n"},
      {{"list-accounts", "--database="},
       "gatepass-service: option --database needs a value\n"
       "Try gatepass-service list-accounts --help.\n"},
      {{"import-accounts"},
       "gatepass-service: no accounts file given\nTry gatepass-service import-accounts --help.\n"},
      {{"serve", "--listen", "8443", "--cert", "c", "--key", "k", "--client-ca", "ca"},
       "gatepass-service: --listen needs ADDRESS:PORT, such as 127.0.0.1:8443\n"
       "Try gatepass-service serve --help.\n"},
  };
  for (const Case& c : cases) {
    // admin() would spoil these cases: the empty one, for instance, would get --database as its
    // command word.
    const Ran ran = run(c.args);
    EXPECT_EQ(ran.status, 2) << c.err;
    EXPECT_EQ(ran.err, c.err);
  }
}

TEST_F(AdminCommands, AccountsAreAddedChangedListedAndRemoved) {
  const Ran added = admin({"add-account", "--emp-no=E1001", "--name", "张三", "--department=R&D"},
                          " pass word \r\nignored\n");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "added E1001\n");
  std::optional<StoredAccount> account = *store->findAccount("E1001");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->name, "张三");
  EXPECT_EQ(account->department, "R&D");
  EXPECT_TRUE(account->passwordHash.starts_with("$argon2id$v=19$m=7168,t=5,p=1$"))
      << account->passwordHash;
  EXPECT_TRUE(passwordMatches(*parsePasswordHash(account->passwordHash), " pass word "));

  EXPECT_EQ(admin({"add-account", "--emp-no", "E1002", "--argon2-memory", "19456",
                   "--argon2-passes", "2"},
                  "x\n")
                .status,
            0);
  EXPECT_EQ(admin({"disable", "--emp-no", "E1002"}).err, "E1002 is disabled\n");
  ASSERT_EQ(
      store->addAccount({"E1003", "", "", formatPasswordHash(*hashPassword("y", 1000)), false}),
      std::nullopt);
  ASSERT_EQ(store->addAccount({"E1004", "", "", "pbkdf2-sha256$0$", false}), std::nullopt);
  const Ran listed = admin({"list-accounts"});
  EXPECT_EQ(listed.out,
            "E1001\t张三\tR&D\tenabled\targon2id\tm=7168,t=5\n"
            "E1002\t\t\tdisabled\targon2id\tm=19456,t=2\n"
            "E1003\t\t\tenabled\tpbkdf2-sha256\t1000\n"
            "E1004\t\t\tenabled\tdamaged\t\n");

  EXPECT_EQ(admin({"enable", "--emp-no", "E1002"}).err, "E1002 is enabled\n");
  EXPECT_FALSE((*store->findAccount("E1002"))->disabled);
  EXPECT_EQ(admin({"set-password", "--emp-no", "E1003"}, "new\n").status, 0);
  account = *store->findAccount("E1003");
  EXPECT_TRUE(account->passwordHash.starts_with("$argon2id$")) << account->passwordHash;
  EXPECT_TRUE(passwordMatches(*parsePasswordHash(account->passwordHash), "new"));
  EXPECT_EQ(admin({"remove-account", "--emp-no", "E1001"}).err, "removed E1001\n");
  EXPECT_EQ(*store->findAccount("E1001"), std::nullopt);
}

// An upgraded store writes PBKDF2 until an administrator switches it; the
// commands write what the store writes and refuse the other scheme's options.
TEST_F(AdminCommands, NewPasswordsAreHashedInTheSchemeTheStoreWrites) {
  EXPECT_EQ(admin({"password-scheme"}).out, "argon2id\n");
  const Ran back = admin({"password-scheme", "pbkdf2-sha256"});
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.err, "new password hashes are pbkdf2-sha256\n");
  EXPECT_EQ(admin({"password-scheme"}).out, "pbkdf2-sha256\n");
  EXPECT_EQ(admin({"add-account", "--emp-no", "E1", "--iterations", "1000"}, "pw\n").status, 0);
  EXPECT_TRUE((*store->findAccount("E1"))->passwordHash.starts_with("pbkdf2-sha256$1000$"));
  const std::string argon2 = formatPasswordHash(*hashPassword("pw", Argon2Cost{8, 1}));
  const std::string file = writeFile("accounts.txt", "E2\tn\td\t" + argon2 + "\n");
  const struct {
    Args args;
    int status;
    std::string err;
  } refused[] = {
      {{"add-account", "--emp-no", "E3", "--argon2-passes", "6"},
       2,
       "gatepass-service: --argon2-passes is for argon2id hashes, and the store writes "
       "pbkdf2-sha256\nTry gatepass-service add-account --help.\n"},
      {{"import-accounts", file},
       1,
       "gatepass-service: " + file +
           ": the hash of E2 is argon2id, and the store still writes pbkdf2-sha256 "
           "(password-scheme); nothing imported\n"},
      {{"password-scheme", "bcrypt"},
       2,
       "gatepass-service: the scheme is argon2id or pbkdf2-sha256\n"
       "Try gatepass-service password-scheme --help.\n"},
  };
  for (const auto& c : refused) {
    const Ran ran = admin(c.args, "pw\n");
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.err, c.err);
  }
  EXPECT_EQ(store->listAccounts()->size(), 1u);

  EXPECT_EQ(admin({"password-scheme", "argon2id"}).err, "new password hashes are argon2id\n");
  EXPECT_EQ(admin({"set-password", "--emp-no", "E1", "--iterations", "1000"}, "pw\n").err,
            "gatepass-service: --iterations is for pbkdf2-sha256 hashes, and the store writes "
            "argon2id\nTry gatepass-service set-password --help.\n");
  EXPECT_EQ(admin({"import-accounts", file}).status, 0);
}

TEST_F(AdminCommands, Argon2CostsWeakerThanEveryRecommendedOneAreRefused) {
  const std::string guidance =
      " is weaker than every configuration password-storage guidance recommends (at least "
      "47104 KiB with 1 pass, 19456 KiB with 2 passes, 12288 KiB with 3 passes, 9216 KiB with 4 "
      "passes, 7168 KiB with 5 passes)";
  const struct {
    std::string memory, passes, err;
  } cases[] = {
      {"19456", "1", "Argon2id at 19456 KiB and 1 pass" + guidance},
      {"47103", "1", "Argon2id at 47103 KiB and 1 pass" + guidance},
      {"7167", "8", "Argon2id at 7167 KiB and 8 passes" + guidance},
      {"12288", "2", "Argon2id at 12288 KiB and 2 passes" + guidance},
      {"262145", "5", "--argon2-memory needs a whole number from 1 to 262144"},
      {"7168", "9", "--argon2-passes needs a whole number from 1 to 8"},
  };
  for (const auto& c : cases) {
    const Ran ran = admin(
        {"add-account", "--emp-no", "E1", "--argon2-memory", c.memory, "--argon2-passes", c.passes},
        "pw\n");
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err,
              "gatepass-service: " + c.err + "\nTry gatepass-service add-account --help.\n");
  }
  EXPECT_EQ(store->listAccounts()->size(), 0u);
  for (const auto& [memory, passes] : {std::pair{"47104", "1"}, std::pair{"9216", "4"}}) {
    EXPECT_EQ(admin({"set-password", "--emp-no", "E1", "--argon2-memory", memory, "--argon2-passes",
                     passes},
                    "pw\n")
                  .err,
              "gatepass-service: no account has number E1\n");
  }
}

TEST_F(AdminCommands, ClearFailuresForgetsTheCountersOfANumberOrOfASource) {
  const WallTime now = std::chrono::system_clock::now();
  for (const auto& [empNo, source] :
       {std::pair{"E1001", "192.0.2.1"}, std::pair{"E1001", "2001:db8:1:2::/64"},
        std::pair{"E1002", "2001:db8:1:2::/64"}}) {
    ASSERT_TRUE(store->beginCheck(empNo, failureKeys(empNo, source), now));
  }
  const Ran byNumber = admin({"clear-failures", "--emp-no", "E1001"});
  EXPECT_EQ(byNumber.status, 0);
  EXPECT_EQ(byNumber.err, "cleared 3 failure counter(s) of employee number E1001\n");
  // Any address of the /64 stands for it.
  const Ran bySource = admin({"clear-failures", "--source", "2001:db8:1:2::99"});
  EXPECT_EQ(bySource.err, "cleared 2 failure counter(s) of source 2001:db8:1:2::/64\n");
  const CheckStart next = *store->beginCheck("E1002", failureKeys("E1002", "192.0.2.1"), now);
  EXPECT_EQ(next.source.count, 1);
  EXPECT_EQ(next.number.count, 1);

  const struct {
    Args args;
    std::string err;
  } misused[] = {
      {{"clear-failures", "--emp-no", "E1", "--source", "192.0.2.1"},
       "give either --emp-no or --source"},
      {{"clear-failures"}, "give either --emp-no or --source"},
      {{"clear-failures", "--source", "192.0.2"},
       "--source needs an IP address, such as 192.0.2.7 or 2001:db8::1"},
  };
  for (const auto& c : misused) {
    const Ran ran = admin(c.args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err,
              "gatepass-service: " + c.err + "\nTry gatepass-service clear-failures --help.\n");
  }
}

// The shipped unit's layout: the state directory is a link into private/.
TEST_F(AdminCommands, AddAccountOpensAStoreInADirectoryReachedThroughALink) {
  const std::filesystem::path base = store.dir();
  std::filesystem::create_directories(base / "d/private/state");
  std::filesystem::create_directory_symlink("private/state", base / "d/state");
  const std::string database = (base / "d/state/g.db").string();
  const Ran added = run(
      {"add-account", "--database", database, "--emp-no", "E1", "--name", "A", "--department", "B"},
      "pw-123456\n");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "added E1\n");
  const Ran listed = run({"list-accounts", "--database", database});
  EXPECT_EQ(listed.out, "E1\tA\tB\tenabled\targon2id\tm=7168,t=5\n");
  // The file itself a link is refused, and nothing is made where it points.
  std::filesystem::create_symlink("private/state/other.db", base / "d/link.db");
  const Ran refused = run({"list-accounts", "--database", (base / "d/link.db").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_FALSE(std::filesystem::exists(base / "d/private/state/other.db"));
}

// Standard input that, as the password is typed, lets another administrator
// disable the account.
class DisabledWhileTyping : public common::Input {
 public:
  DisabledWhileTyping(Store& store, std::string empNo) : store_(store), empNo_(std::move(empNo)) {}
  // The disable happens on the first read, before a byte of the password is handed over; the flag
  // keeps later reads from repeating it.
  common::ReadResult read(std::span<char> buffer) override {
    if (!disabled_) {
      EXPECT_EQ(store_.setDisabled(empNo_, true), std::nullopt);
    }
    disabled_ = true;
    return typed_.read(buffer);
  }

 private:
  Store& store_;
  std::string empNo_;
  bool disabled_ = false;
  common::MemoryInput typed_{"new\n"};
};

TEST_F(AdminCommands, SetPasswordKeepsADisableMadeWhileThePasswordWasTyped) {
  ASSERT_EQ(admin({"add-account", "--emp-no", "E1"}, "pw\n").status, 0);
  DisabledWhileTyping in(*store, "E1");
  common::MemoryOutput out;
  common::MemoryOutput err;
  CommandIo io{in, out, err};
  EXPECT_EQ(ServiceMain({"set-password", "--emp-no", "E1", "--database", store.path()}, io), 0)
      << err.text();
  const std::optional<StoredAccount> account = *store->findAccount("E1");
  ASSERT_TRUE(account.has_value());
  EXPECT_TRUE(account->disabled);
  EXPECT_TRUE(passwordMatches(*parsePasswordHash(account->passwordHash), "new"));
}

TEST_F(AdminCommands, RefusalsChangeNothing) {
  ASSERT_EQ(admin({"add-account", "--emp-no", "E1"}, "pw\n").status, 0);
  struct Case {
    Args args;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {{"add-account", "--emp-no", "E1"},
       "x\n",
       "gatepass-service: employee number E1 already has an account\n"},
      {{"add-account", "--emp-no", "E2"}, "", "gatepass-service: no password read\n"},
      {{"add-account", "--emp-no", "E2"}, "\n", "gatepass-service: the password is empty\n"},
      {{"set-password", "--emp-no", "E2"}, "x\n", "gatepass-service: no account has number E2\n"},
      {{"disable", "--emp-no", "E2"}, "", "gatepass-service: no account has number E2\n"},
      {{"remove-account", "--emp-no", "E2"}, "", "gatepass-service: no account has number E2\n"},
  };
  for (const Case& c : cases) {
    const Ran ran = admin(c.args, c.input);
    EXPECT_EQ(ran.status, 1) << c.err;
    EXPECT_EQ(ran.err, c.err);
  }
  EXPECT_EQ(store->listAccounts()->size(), 1u);
}

// The accounts file used to be rewritten as a new file owned by whoever ran
// add-account, mode 0600, and a leftover temporary file blocked every add.
// The store is changed in place: run as root for a store that belongs to the
// service's own user, it stays that user's, its journal files too.
TEST_F(AdminCommands, AddAccountKeepsTheStoreFilesOwnerAndMode) {
  const std::string path = store.path();
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const std::string suffix : {"", "-wal", "-shm"}) {
      ::chown((path + suffix).c_str(), 65534, 65534);
    }
  }
  writeFile("gatepass.db.new", "left over");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  for (const char* number : {"E1", "E2"}) {
    const Ran ran = admin({"add-account", "--emp-no", number}, "pw\n");
    EXPECT_EQ(ran.status, 0) << ran.err;
  }
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    struct stat after {};
    if (::stat((path + suffix).c_str(), &after) != 0) continue;
    EXPECT_EQ(after.st_mode & 07777, 0600u) << suffix;
    EXPECT_EQ(after.st_uid, before.st_uid) << suffix;
    EXPECT_EQ(after.st_gid, before.st_gid) << suffix;
    if (suffix.empty()) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
  if (root) {
    EXPECT_EQ(before.st_uid, 65534u);
  }
  EXPECT_EQ(store->listAccounts()->size(), 2u);
}

TEST_F(AdminCommands, ImportAccountsMovesAnOldFileIntoTheStore) {
  const std::string hash = formatPasswordHash(*hashPassword("pw", 1000));
  // The fields are number, name, department and hash. The empty line between the accounts is
  // skipped, and E2 may lack name and department, so 2 accounts are counted.
  const std::string file =
      writeFile("accounts.txt", "E1\t张三\t研发部\t" + hash + "\n\nE2\t\t\t" + hash + "\n");
  const Ran ran = admin({"import-accounts", file});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "imported 2 account(s) from " + file + "\n");
  const std::optional<StoredAccount> account = *store->findAccount("E1");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->department, "研发部");
  // The hash is taken over as it stands, so imported accounts keep their passwords.
  EXPECT_EQ(account->passwordHash, hash);
}

TEST_F(AdminCommands, ImportAccountsFailsInOneLineAndAddsNothing) {
  const std::string hash = formatPasswordHash(*hashPassword("pw", 1000));
  ASSERT_EQ(admin({"add-account", "--emp-no", "E2"}, "pw\n").status, 0);
  const std::string bad = writeFile("bad.txt", "E1\tn\td\t" + hash + "\nE3\tn\td\n");
  const std::string taken = writeFile("taken.txt", "E1\tn\td\t" + hash + "\nE2\tn\td\t" + hash);
  const std::string missing = (store.dir() / "none.txt").string();
  struct Case {
    std::string file;
    std::string err;
  };
  const Case cases[] = {
      {bad, "gatepass-service: " + bad + ", line 2: expected 4 tab-separated fields\n"},
      {taken, "gatepass-service: " + taken +
                  ": employee number E2 already has an account in the store; nothing imported\n"},
      {missing, "gatepass-service: cannot read " + missing + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const Ran ran = admin({"import-accounts", c.file});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, c.err);
  }
  EXPECT_EQ(*store->findAccount("E1"), std::nullopt);
}

TEST_F(AdminCommands, MigrateMakesANewStoreOnlyItsOwnerMayRead) {
  // No file is there yet, so the mode checked below is the one migrate creates it with.
  const std::string path = (store.dir() / "new.db").string();
  const Ran ran = run({"migrate", "--database=" + path});
  EXPECT_EQ(ran.status, 0) << ran.err;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Admissions granted as logins grant them, from 2027-01-15T08:00:00Z on;
// the listing's times are the local ones, here eight hours east of UTC.
TEST_F(AdminCommands, RevokeEndsAnAddresssOrAnEmployeesAdmissionsAndTheListingShowsTheRest) {
  const WallTime start = WallTime(std::chrono::seconds(1'800'000'000));
  for (const auto& [address, empNo, minute] :
       {std::tuple{"192.0.2.1", "E1001", 0}, std::tuple{"2001:db8::1", "E1001", 1},
        std::tuple{"192.0.2.2", "E1002", 2}}) {
    if (!store->findAccount(empNo).value()) {
      ASSERT_EQ(store->addAccount({empNo, "", "", "pbkdf2-sha256$1$c2FsdA$aGFzaA", false}),
                std::nullopt);
    }
    CheckEnd grant;
    const WallTime now = start + std::chrono::minutes(minute);
    grant.grant =
        AdmissionGrant{*common::parseIpAddress(address), empNo, now, now + std::chrono::hours(1)};
    ASSERT_TRUE(store->endCheck(grant));
  }
  setenv("TZ", "CST-8", 1);
  tzset();
  const Ran all = admin({"list-admissions"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out,
            "192.0.2.1\tE1001\t2027-01-15 16:00:00 UTC+08:00\t2027-01-15 17:00:00 UTC+08:00\n"
            "2001:db8::1\tE1001\t2027-01-15 16:01:00 UTC+08:00\t2027-01-15 17:01:00 UTC+08:00\n"
            "192.0.2.2\tE1002\t2027-01-15 16:02:00 UTC+08:00\t2027-01-15 17:02:00 UTC+08:00\n");

  const Ran byAddress = admin({"revoke", "--address", "::ffff:192.0.2.1"});
  EXPECT_EQ(byAddress.status, 0);
  EXPECT_EQ(byAddress.err, "revoked 1 admission(s) of address 192.0.2.1\n");
  const Ran byNumber = admin({"revoke", "--emp-no", "E1001"});
  EXPECT_EQ(byNumber.err, "revoked 1 admission(s) of employee number E1001\n");
  EXPECT_EQ(admin({"revoke", "--emp-no", "E1001"}).err,
            "revoked 0 admission(s) of employee number E1001\n");
  EXPECT_EQ(admin({"list-admissions"}).out,
            "192.0.2.2\tE1002\t2027-01-15 16:02:00 UTC+08:00\t2027-01-15 17:02:00 UTC+08:00\n");
  unsetenv("TZ");
  tzset();

  const std::pair<Args, std::string> misused[] = {
      {{"revoke"}, "gatepass-service: give either --address or --emp-no\n"},
      {{"revoke", "--address", "192.0.2.2", "--emp-no", "E1002"},
       "gatepass-service: give either --address or --emp-no\n"},
      {{"revoke", "--address", "192.0.2.0/24"},
       "gatepass-service: --address needs an IP address, such as 192.0.2.7 or 2001:db8::1\n"},
  };
  for (const auto& [args, err] : misused) {
    const Ran ran = admin(args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err, err + "Try gatepass-service revoke --help.\n");
  }
  EXPECT_EQ(store->liveAdmissions(start, 10)->admissions.size(), 1u);
}

}  // namespace
}  // namespace vpnservice
