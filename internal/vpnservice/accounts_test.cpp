/*
 * Covers the accounts list from its text form to its file: logins, the cost of an unknown number,
 * the errors of bad text, and adding and loading. Parsing tests work on strings alone, while file
 * tests each use a directory of their own, so they can run in any order. Hashes are real ones with
 * low iteration counts, except where the time itself is measured.
 */
#include "internal/vpnservice/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace vpnservice {
namespace {

Account account(std::string empNo, std::string_view password) {
  return {std::move(empNo), "张三", "研发部", *hashPassword(password, 1000)};
}

// Leaves out the line feed, so each test sets its own separators and can end the text without one.
std::string accountsLine(const Account& a) {
  return a.EmpNo + "\t" + a.Name + "\t" + a.Department + "\t" + formatPasswordHash(a.Password);
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The destructor removes the directory with all it holds, also when a failed ASSERT leaves the
// test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp() writes the final name over the X's, so it needs a string that may be changed.
    std::string pattern = (std::filesystem::temp_directory_path() / "accounts-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The text has an empty line between the accounts and no line feed at its end; both accounts must
// still be found.
TEST(Accounts, CheckFindsTheAccountOnlyWithItsPassword) {
  vpnproto::Result<Accounts> accounts = Accounts::parse(
      accountsLine(account("E1001", "pw one")) + "\n\n" + accountsLine(account("E1002", "pw two")));
  ASSERT_TRUE(accounts.has_value()) << accounts.error().text;
  EXPECT_EQ(accounts->size(), 2u);

  std::optional<Account> found = accounts->check("E1002", "pw two");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->EmpNo, "E1002");
  EXPECT_EQ(found->Name, "张三");
  EXPECT_EQ(found->Department, "研发部");
  EXPECT_FALSE(accounts->check("E1002", "pw one"));
  EXPECT_FALSE(accounts->check("E1003", "pw two"));
  // Numbers are compared byte by byte, so a lower-case "e" is another, unknown number.
  EXPECT_FALSE(accounts->check("e1002", "pw two"));
  EXPECT_FALSE(accounts->check("", ""));
}

// The quickest of a few runs, so that a busy machine slows no run it judges.
std::chrono::nanoseconds quickest(const std::function<void()>& work) {
  // Starts at the largest value so that the first run replaces it.
  auto best = std::chrono::nanoseconds::max();
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::nanoseconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

TEST(Accounts, UnknownNumberCostsAsMuchAsAWrongPassword) {
  // One account has 30000 iterations and the other 1000. The wrong password is tried on the slow
  // one, which sets the cost that an unknown number has to match.
  const Account slow{"E1", "", "", *hashPassword("right", 30000)};
  const Accounts accounts =
      *Accounts::parse(accountsLine(account("E0", "x")) + "\n" + accountsLine(slow));
  const auto wrong = quickest([&] { accounts.check("E1", "wrong"); });
  const auto unknown = quickest([&] { accounts.check("E9", "wrong"); });
  EXPECT_GT(unknown * 2, wrong) << unknown.count() << " ns against " << wrong.count() << " ns";
}

TEST(Accounts, BadFilesNameTheLine) {
  // One iteration will do, as this hash only has to parse and is never matched.
  const std::string hash = formatPasswordHash(*hashPassword("x", 1));
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"E1\tname\tdept", "line 1: expected 4 tab-separated fields"},
      {"\nE1\tn\td\t" + hash + "\tmore", "line 2: expected 4 tab-separated fields"},
      {"E1\tn\td\tplain", "line 1: not a pbkdf2-sha256 password hash"},
      {"\tn\td\t" + hash, "line 1: the employee number is empty"},
      {"E 1\tn\td\t" + hash,
       "line 1: the employee number holds white space, a control character or bad UTF-8"},
      {"E1\tn\x1b\td\t" + hash, "line 1: the name holds a control character or bad UTF-8"},
      {"E1\tn\td\xff\t" + hash, "line 1: the department holds a control character or bad UTF-8"},
      {"E1\tn\td\t" + hash + "\nE1\tm\te\t" + hash, "line 2: employee number E1 appears twice"},
  };
  for (const Case& c : cases) {
    vpnproto::Result<Accounts> parsed = Accounts::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().text, c.error);
  }
}

TEST(Accounts, AddAccountWritesAFileOnlyItsOwnerCanRead) {
  TempDir dir;
  const std::string path = (dir / "accounts.txt").string();
  ASSERT_EQ(addAccount(path, account("E1001", "first")), std::nullopt);
  // The second call takes the other path: it reads the existing file and replaces it, so the mode
  // checked below is that of the replacement.
  ASSERT_EQ(addAccount(path, account("E1002", "second")), std::nullopt);

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits, which st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = readAll(path);
  EXPECT_EQ(text.find("first"), std::string::npos);
  EXPECT_TRUE(text.starts_with("E1001\t张三\t研发部\tpbkdf2-sha256$1000$")) << text;

  vpnproto::Result<Accounts> loaded = Accounts::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
  EXPECT_TRUE(loaded->check("E1001", "first"));
  EXPECT_TRUE(loaded->check("E1002", "second"));
}

TEST(Accounts, AddAccountRefusesADuplicateAndLeavesTheFile) {
  TempDir dir;
  const std::string path = (dir / "accounts.txt").string();
  ASSERT_EQ(addAccount(path, account("E1001", "first")), std::nullopt);
  const std::string before = readAll(path);

  EXPECT_EQ(addAccount(path, account("E1001", "again")),
            vpnproto::Error{"employee number E1001 already has an account"});
  // The tab is a control character; stored, it would split the line into five fields.
  EXPECT_EQ(
      addAccount(path, account("E1002\t", "x")),
      vpnproto::Error{"the employee number holds white space, a control character or bad UTF-8"});
  EXPECT_EQ(readAll(path), before);
  // Both refusals come before the `.new` file is opened, so there is none to leave behind.
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

TEST(Accounts, LoadingAMissingFileFails) {
  TempDir dir;
  const std::string path = (dir / "none.txt").string();
  vpnproto::Result<Accounts> loaded = Accounts::load(path);
  ASSERT_FALSE(loaded.has_value());
  // load() passes on a read error as it is and puts the path in front of parse errors only, so the
  // path appears once.
  EXPECT_EQ(loaded.error().text, "open " + path + ": No such file or directory");
}

}  // namespace
}  // namespace vpnservice
