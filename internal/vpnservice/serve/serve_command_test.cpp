#include "internal/vpnservice/serve/serve_command.h"

#include <gtest/gtest.h>

#include "tests/support/service_process.h"

namespace vpnservice {
namespace {

using namespace std::chrono_literals;

const ServerSettings kDefaults = ServiceSettings{}.network;

TEST(ServeCommand, TakesOptionsWithTheirValueAfterAnEqualsSign) {
  const std::vector<std::string> required = {"--cert=c", "--key", "k", "--client-ca=ca",
                                             "--database=a.db"};
  std::vector<std::string> args = required;
  for (std::string option :
       {"--listen=[::1]:8443", "--records-listen=127.0.0.1:0", "--health-listen=9000",
        "--log-format=json", "--request-timeout=2.5", "--idle-timeout=60", "--max-connections=100",
        "--max-connections-per-source=4", "--io-threads=3", "--hello-burst=500", "--hello-rate=20",
        "--work-iterations=2000", "--argon2-memory=19456", "--argon2-passes=2",
        "--proxy-from=10.0.0.0/24,2001:db8::7", "--admission-lifetime=600"}) {
    args.push_back(option);
  }
  vpnproto::Result<ServeCommand> command = parseServeCommand(args);
  ASSERT_TRUE(command) << command.error().text;
  EXPECT_EQ(command->database, "a.db");
  EXPECT_EQ(command->listen.address, "::1");
  EXPECT_EQ(command->listen.port, 8443);
  EXPECT_EQ(command->recordsListen->port, 0);
  EXPECT_EQ(command->healthListen->address, "127.0.0.1");
  EXPECT_EQ(command->healthListen->port, 9000);
  EXPECT_EQ(command->certFile, "c");
  EXPECT_EQ(command->logFormat, LogFormat::kJson);
  EXPECT_EQ(command->settings.network.requestTimeout, 2500ms);
  EXPECT_EQ(command->settings.network.idleTimeout, 60s);
  EXPECT_EQ(command->settings.network.maxConnections, 100u);
  EXPECT_EQ(command->settings.network.maxConnectionsPerSource, 4u);
  EXPECT_EQ(command->settings.network.ioThreads, 3);
  EXPECT_EQ(command->settings.access.helloBurst, 500u);
  EXPECT_EQ(command->settings.access.helloRefillPerSecond, 20.0);
  EXPECT_EQ(command->settings.logins.workIterations, 2000u);
  EXPECT_EQ(command->settings.logins.argon2, (Argon2Cost{19456, 2}));
  ASSERT_EQ(command->settings.network.proxyFrom.size(), 2u);
  EXPECT_EQ(command->settings.network.proxyFrom[0].text(), "10.0.0.0/24");
  EXPECT_EQ(command->settings.network.proxyFrom[1].text(), "2001:db8::7/128");
  EXPECT_EQ(command->settings.access.admissionLifetime, 600s);

  args = required;
  args.push_back("--listen=127.0.0.1:0");
  command = parseServeCommand(args);
  ASSERT_TRUE(command) << command.error().text;
  EXPECT_FALSE(command->healthListen);
  EXPECT_EQ(command->settings.network.requestTimeout, kDefaults.requestTimeout);
  EXPECT_EQ(command->logFormat, LogFormat::kText);
  EXPECT_EQ(command->settings.access.admissionLifetime, 1h);
}

TEST(ServeCommand, BadOptionsSayWhatIsWrong) {
  const std::vector<std::string> required = {"--listen", "127.0.0.1:0", "--cert",      "c",
                                             "--key",    "k",           "--client-ca", "ca"};
  const std::pair<std::string, std::string> cases[] = {
      {"--log-format=xml", "--log-format needs text or json"},
      {"--request-timeout=0", "--request-timeout needs a number of seconds from 0.001 to 86400"},
      {"--idle-timeout=soon", "--idle-timeout needs a number of seconds from 0.001 to 86400"},
      {"--max-connections=0", "--max-connections needs a whole number from 1 to 1000000"},
      {"--io-threads=65", "--io-threads needs a whole number from 1 to 64"},
      {"--hello-rate=0.5", "--hello-rate needs a whole number from 1 to 1000000000"},
      {"--work-iterations=0", "--work-iterations needs a whole number from 1 to 10000000"},
      {"--argon2-passes=4",
       "Argon2id at 7168 KiB and 4 passes is weaker than every configuration password-storage "
       "guidance recommends (at least 47104 KiB with 1 pass, 19456 KiB with 2 passes, 12288 KiB "
       "with 3 passes, 9216 KiB with 4 passes, 7168 KiB with 5 passes)"},
      {"--argon2-memory=262145", "--argon2-memory needs a whole number from 1 to 262144"},
      {"--argon2-passes=9", "--argon2-passes needs a whole number from 1 to 8"},
      {"--health-listen=localhost:x", "--health-listen needs ADDRESS:PORT, such as 127.0.0.1:8443"},
      {"--records-listen=8443", "--records-listen needs ADDRESS:PORT, such as 127.0.0.1:8443"},
      {"--proxy-from=10.1.2.3/8",
       R"(--proxy-from: "10.1.2.3/8" has bits set past its prefix length (the network is 10.0.0.0/8))"},
      {"--proxy-from=balancer.example",
       R"(--proxy-from: "balancer.example" is not an IP address or network)"},
      {"--proxy-from=", "--proxy-from: an empty entry in the list of networks"},
      {"--admission-lifetime=3601",
       "--admission-lifetime may be at most 3600 seconds: the notice every employee reads "
       "promises that their real source address is kept for the last hour only"},
      {"--admission-lifetime=0",
       "--admission-lifetime needs a whole number of seconds from 1 to 3600"},
      {"--admission-lifetime=1.5",
       "--admission-lifetime needs a whole number of seconds from 1 to 3600"},
  };
  for (const auto& [option, error] : cases) {
    std::vector<std::string> args = required;
    args.push_back(option);
    vpnproto::Result<ServeCommand> command = parseServeCommand(args);
    ASSERT_FALSE(command) << option;
    EXPECT_EQ(command.error().text, error);
  }
  const testsupport::ProgramResult help = testsupport::runService({"serve", "--help"});
  EXPECT_EQ(help.status, 0);
}

}  // namespace
}  // namespace vpnservice
