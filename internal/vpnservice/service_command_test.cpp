/*
 * Tests the command line on its own and then the adding of accounts with input and output held in
 * memory. The parsing tests touch no files: they compare the parsed fields, or the exact error
 * text, with what is expected. The account tests write to a temporary directory made afresh for
 * each test.
 */
#include "internal/vpnservice/service_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "internal/vpnservice/accounts.h"

namespace vpnservice {
namespace {

using Args = std::vector<std::string>;

// The IPv6 address loses its brackets, which only separate it from the port, and port 0 is
// accepted as a request for any free port.
TEST(ServiceCommand, ServeTakesItsFiveOptions) {
  vpnproto::Result<ServiceCommand> command =
      parseServiceCommand({"serve", "--listen", "[::1]:0", "--cert", "s.pem", "--key", "s.key",
                           "--client-ca", "ca.pem", "--accounts", "a.txt"});
  ASSERT_TRUE(command.has_value()) << command.error().text;
  const ServeCommand& serve = std::get<ServeCommand>(*command);
  EXPECT_EQ(serve.listen.address, "::1");
  EXPECT_EQ(serve.listen.port, 0);
  EXPECT_EQ(serve.certFile, "s.pem");
  EXPECT_EQ(serve.keyFile, "s.key");
  EXPECT_EQ(serve.clientCaFile, "ca.pem");
  EXPECT_EQ(serve.accountsFile, "a.txt");
}

TEST(ServiceCommand, AddAccountDefaultsToSlowHashes) {
  vpnproto::Result<ServiceCommand> command =
      parseServiceCommand({"add-account", "--accounts", "a.txt", "--emp-no", "E1"});
  ASSERT_TRUE(command.has_value()) << command.error().text;
  const AddAccountCommand& add = std::get<AddAccountCommand>(*command);
  EXPECT_EQ(add.empNo, "E1");
  EXPECT_EQ(add.name, "");
  EXPECT_EQ(add.iterations, kDefaultIterations);
}

TEST(ServiceCommand, BadCommandLinesSayWhatIsWrong) {
  // Complete but for --accounts, so the case that uses it fails on that option alone.
  const Args serve = {"serve", "--listen", "127.0.0.1:8443", "--cert", "c",
                      "--key", "k",        "--client-ca",    "ca"};
  struct Case {
    Args args;
    std::string error;
  };
  // The texts are compared whole, so rewording a message means changing it here as well. Port
  // 65536 is one past the largest 16-bit value, and 0 iterations is one below the smallest count
  // allowed.
  const Case cases[] = {
      {{}, "no command given"},
      {{"run"}, "unknown command run"},
      {serve, "missing option --accounts"},
      {{"serve", "--password", "x"}, "unknown option --password"},
      {{"serve", "--cert"}, "option --cert needs a value"},
      {{"serve", "--cert", "a", "--cert", "b"}, "option --cert is given twice"},
      {{"serve", "--listen", "8443", "--cert", "c", "--key", "k", "--client-ca", "ca", "--accounts",
        "a"},
       "--listen needs ADDRESS:PORT, such as 127.0.0.1:8443"},
      {{"serve", "--listen", "127.0.0.1:65536", "--cert", "c", "--key", "k", "--client-ca", "ca",
        "--accounts", "a"},
       "--listen needs ADDRESS:PORT, such as 127.0.0.1:8443"},
      {{"add-account", "--accounts", "a", "--emp-no", "E1", "--iterations", "0"},
       "--iterations needs a whole number from 1 to 10000000"},
      {{"add-account", "--accounts", "a", "--emp-no", "E1", "--password", "x"},
       "unknown option --password"},
  };
  for (const Case& c : cases) {
    vpnproto::Result<ServiceCommand> command = parseServiceCommand(c.args);
    ASSERT_FALSE(command.has_value()) << c.error;
    EXPECT_EQ(command.error().text, c.error);
  }
}

class AddAccountFromInput : public ::testing::Test {
 protected:
  AddAccountFromInput() {
    // mkdtemp writes the generated name over the X characters, so it needs a buffer it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / "add-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~AddAccountFromInput() override { std::filesystem::remove_all(dir_); }

  AddAccountCommand command() const {
    // The values follow the order of the struct's fields. With 1000 iterations a test hashes far
    // faster than with the default 600000.
    return {(dir_ / "accounts.txt").string(), "E1001", "张三", "研发部", 1000};
  }

  std::filesystem::path dir_;
};

// Only the line ending is removed: the spaces at both ends belong to the password, while "\r\n"
// and the second line do not. The exact match on err also shows that no prompt is written when the
// input is not a console.
TEST_F(AddAccountFromInput, PasswordIsTheFirstLineOfThePipe) {
  vpnclient::MemoryInput in(" pass word \r\nignored\n");
  vpnclient::MemoryOutput err;
  ASSERT_EQ(addAccountFrom(command(), in, err), std::nullopt);
  EXPECT_EQ(err.text(), "added E1001 to " + command().accountsFile + "\n");
  vpnproto::Result<Accounts> accounts = Accounts::load(command().accountsFile);
  ASSERT_TRUE(accounts.has_value());
  EXPECT_TRUE(accounts->check("E1001", " pass word "));
}

TEST_F(AddAccountFromInput, MissingOrEmptyPasswordAddsNothing) {
  // Input that ends at once and an empty first line are told apart by their messages; neither may
  // create the accounts file.
  for (const auto& [input, error] :
       {std::pair{"", "no password read"}, std::pair{"\n", "the password is empty"}}) {
    vpnclient::MemoryInput in(input);
    vpnclient::MemoryOutput err;
    EXPECT_EQ(addAccountFrom(command(), in, err), vpnproto::Error{error});
    EXPECT_FALSE(std::filesystem::exists(command().accountsFile));
  }
}

}  // namespace
}  // namespace vpnservice
