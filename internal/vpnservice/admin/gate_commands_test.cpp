// The gate's command line, up to the packet filter: what it refuses before
// it changes anything. tests/gate/ runs it against the kernel.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/vpnservice/admin/service_command.h"
#include "tests/support/temp_store.h"

namespace vpnservice {
namespace {

struct Ran {
  int status = 0;
  std::string err;
};

Ran gate(std::vector<std::string> args) {
  args.insert(args.begin(), "gate");
  common::MemoryInput in("");
  common::MemoryOutput out;
  common::MemoryOutput err;
  CommandIo io{in, out, err};
  const int status = ServiceMain(args, io);
  EXPECT_EQ(out.text(), "");
  return {status, err.text()};
}

TEST(GateCommand, NeedsAStoreWithAdmissionsAndNeverMakesOne) {
  TempStore migrated;
  const std::string missing = (migrated.dir() / "missing.db").string();
  const Ran none = gate({"--database", missing});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "gatepass-service: open " + missing + ": No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(missing));

  const std::string empty = (migrated.dir() / "empty.db").string();
  ASSERT_TRUE(openStore(empty, StoreSettings{}));
  const Ran old = gate({"--database", empty});
  EXPECT_EQ(old.status, 1);
  EXPECT_EQ(old.err,
            "gatepass-service: the store holds no admissions yet (its schema is at step 0, "
            "admissions came with step 6): start the service of this version on it, or run "
            "gatepass-service migrate\n");
}

TEST(GateCommand, RefusesAnUnknownOptionOrLogFormat) {
  for (const auto& [args, line] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--log-format", "xml"}, "--log-format needs text or json"},
           {{"--listen", "127.0.0.1:1"}, "unknown option --listen"},
           {{"--database="}, "option --database needs a value"}}) {
    const Ran refused = gate(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "gatepass-service: " + line + "\nTry gatepass-service gate --help.\n");
  }
}

TEST(GateCommand, HelpSaysWhatItNeeds) {
  common::MemoryInput in("");
  common::MemoryOutput out;
  common::MemoryOutput err;
  CommandIo io{in, out, err};
  EXPECT_EQ(ServiceMain({"gate", "--help"}, io), 0);
  EXPECT_TRUE(out.text().starts_with(
      "Usage: gatepass-service gate [--database FILE|URL] [--log-format text|json]\n"))
      << out.text();
  EXPECT_NE(out.text().find("CAP_NET_ADMIN"), std::string::npos);
}

}  // namespace
}  // namespace vpnservice
