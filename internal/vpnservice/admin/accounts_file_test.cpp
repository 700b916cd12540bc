#include "internal/vpnservice/admin/accounts_file.h"

#include <gtest/gtest.h>

#include "internal/vpnservice/access/password_hash.h"

namespace vpnservice {
namespace {

TEST(AccountsFile, ReadsEachLineInOrderAndSkipsEmptyOnes) {
  const std::string one = formatPasswordHash(*hashPassword("pw one", 1000));
  const std::string two = formatPasswordHash(*hashPassword("pw two", 2000));
  // Covers two edge cases: the empty line between the accounts, and the CR LF at the end. E1002
  // also shows that name and department may be empty.
  vpnproto::Result<std::vector<StoredAccount>> accounts =
      parseAccountsFile("E1001\t张三\t研发部\t" + one + "\n\nE1002\t\t\t" + two + "\r\n");
  ASSERT_TRUE(accounts.has_value()) << accounts.error().text;
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ((*accounts)[0].empNo, "E1001");
  EXPECT_EQ((*accounts)[0].name, "张三");
  EXPECT_EQ((*accounts)[0].department, "研发部");
  EXPECT_EQ((*accounts)[0].passwordHash, one);
  EXPECT_FALSE((*accounts)[0].disabled);
  EXPECT_EQ((*accounts)[1].empNo, "E1002");
  // Fails if the carriage return stays attached to the last field.
  EXPECT_EQ((*accounts)[1].passwordHash, two);
}

TEST(AccountsFile, BadFilesNameTheLine) {
  const std::string hash = formatPasswordHash(*hashPassword("x", 1));
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"E1\tname\tdept", "line 1: expected 4 tab-separated fields"},
      {"\nE1\tn\td\t" + hash + "\tmore", "line 2: expected 4 tab-separated fields"},
      {"E1\tn\td\tplain", "line 1: not an argon2id or pbkdf2-sha256 password hash"},
      {"\tn\td\t" + hash, "line 1: the employee number is empty"},
      {"E 1\tn\td\t" + hash,
       "line 1: the employee number holds white space, a control character or bad UTF-8"},
      {"E1\tn\x1b\td\t" + hash, "line 1: the name holds a control character or bad UTF-8"},
      {"E1\tn\td\xff\t" + hash, "line 1: the department holds a control character or bad UTF-8"},
      {"E1\tn\td\t" + hash + "\nE1\tm\te\t" + hash, "line 2: employee number E1 appears twice"},
  };
  for (const Case& c : cases) {
    vpnproto::Result<std::vector<StoredAccount>> parsed = parseAccountsFile(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().text, c.error);
  }
}

}  // namespace
}  // namespace vpnservice
