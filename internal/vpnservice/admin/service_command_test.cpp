#include "internal/vpnservice/admin/service_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
    args.push_back("--database");
    args.push_back(store.path());
    return run(args, std::move(input));
  }
  std::string writeFile(std::string_view name, std::string_view text) {
    const std::string path = (store.dir() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  TempStore store;
};

TEST(ServiceCommand, HelpListsEveryCommandAndEachCommandHasItsOwn) {
  const Ran help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--department 'R&D'"), std::string::npos) << help.out;
  for (std::string_view name :
       {"serve", "add-account", "set-password", "disable", "enable", "remove-account",
        "list-accounts", "import-accounts", "migrate", "clear-failures"}) {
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
    const Ran ran = run(c.args);
    EXPECT_EQ(ran.status, 2) << c.err;
    EXPECT_EQ(ran.err, c.err);
  }
}

TEST_F(AdminCommands, AccountsAreAddedChangedListedAndRemoved) {
  const Ran added = admin({"add-account", "--emp-no=E1001", "--name", "张三", "--department=R&D",
                           "--iterations", "1000"},
                          " pass word \r\nignored\n");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "added E1001\n");
  std::optional<StoredAccount> account = *store->findAccount("E1001");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->name, "张三");
  EXPECT_EQ(account->department, "R&D");
  EXPECT_TRUE(passwordMatches(*parsePasswordHash(account->passwordHash), " pass word "));

  EXPECT_EQ(admin({"add-account", "--emp-no", "E1002", "--iterations", "2000"}, "x\n").status, 0);
  EXPECT_EQ(admin({"disable", "--emp-no", "E1002"}).err, "E1002 is disabled\n");
  const Ran listed = admin({"list-accounts"});
  EXPECT_EQ(listed.out, "E1001\t张三\tR&D\tenabled\t1000\nE1002\t\t\tdisabled\t2000\n");
  EXPECT_EQ(listed.out.find("pbkdf2"), std::string::npos);

  EXPECT_EQ(admin({"enable", "--emp-no", "E1002"}).err, "E1002 is enabled\n");
  EXPECT_FALSE((*store->findAccount("E1002"))->disabled);
  EXPECT_EQ(admin({"set-password", "--emp-no", "E1001", "--iterations", "1000"}, "new\n").status,
            0);
  account = *store->findAccount("E1001");
  EXPECT_TRUE(passwordMatches(*parsePasswordHash(account->passwordHash), "new"));
  EXPECT_EQ(admin({"remove-account", "--emp-no", "E1001"}).err, "removed E1001\n");
  EXPECT_EQ(*store->findAccount("E1001"), std::nullopt);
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
  const Ran added = run({"add-account", "--database", database, "--emp-no", "E1", "--name", "A",
                         "--department", "B", "--iterations", "1000"},
                        "pw-123456\n");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, "added E1\n");
  const Ran listed = run({"list-accounts", "--database", database});
  EXPECT_EQ(listed.out, "E1\tA\tB\tenabled\t1000\n");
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
  ASSERT_EQ(admin({"add-account", "--emp-no", "E1", "--iterations", "1000"}, "pw\n").status, 0);
  DisabledWhileTyping in(*store, "E1");
  common::MemoryOutput out;
  common::MemoryOutput err;
  CommandIo io{in, out, err};
  EXPECT_EQ(ServiceMain({"set-password", "--emp-no", "E1", "--iterations", "1000", "--database",
                         store.path()},
                        io),
            0)
      << err.text();
  const std::optional<StoredAccount> account = *store->findAccount("E1");
  ASSERT_TRUE(account.has_value());
  EXPECT_TRUE(account->disabled);
  EXPECT_TRUE(passwordMatches(*parsePasswordHash(account->passwordHash), "new"));
}

TEST_F(AdminCommands, RefusalsChangeNothing) {
  ASSERT_EQ(admin({"add-account", "--emp-no", "E1", "--iterations", "1000"}, "pw\n").status, 0);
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
    const Ran ran = admin({"add-account", "--emp-no", number, "--iterations", "1000"}, "pw\n");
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
  const std::string file =
      writeFile("accounts.txt", "E1\t张三\t研发部\t" + hash + "\n\nE2\t\t\t" + hash + "\n");
  const Ran ran = admin({"import-accounts", file});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "imported 2 account(s) from " + file + "\n");
  const std::optional<StoredAccount> account = *store->findAccount("E1");
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->department, "研发部");
  EXPECT_EQ(account->passwordHash, hash);
}

TEST_F(AdminCommands, ImportAccountsFailsInOneLineAndAddsNothing) {
  const std::string hash = formatPasswordHash(*hashPassword("pw", 1000));
  ASSERT_EQ(admin({"add-account", "--emp-no", "E2", "--iterations", "1000"}, "pw\n").status, 0);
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
  const std::string path = (store.dir() / "new.db").string();
  const Ran ran = run({"migrate", "--database=" + path});
  EXPECT_EQ(ran.status, 0) << ran.err;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace vpnservice
