/*
 * Checks the rules of the device record with made-up platform results, then once against the
 * running machine. Each row of the table goes through assembleDevice, and the entire record is
 * compared. The last test reads the same facts through uname and geteuid, and it expects a Linux
 * machine and an amd64 build.
 */
#include "internal/vpnclient/device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vpnclient {
namespace {

const UserAccount kUser = {"CORP\\lin", "林 工", "S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-513"};

// One row: the platform's results that go in and the record that must come out. The system and
// architecture names are the same in every row, so only the expected record holds them.
struct DeviceCase {
  const char* name;
  vpnproto::Result<std::string> host;
  vpnproto::Result<UserAccount> user;
  std::string version;
  vpnproto::Device device;
};

// In the control character row, \xc2\x85 is U+0085, a control, and goes, while \xe2\x80\xa8 is
// U+2028 and stays. An escape sequence loses only its ESC byte, so "[31m" remains. In the
// surrogate row, \xed\xa0\xbd spells U+D83D, which UTF-8 does not allow, and each of the three
// bytes becomes its own U+FFFD.
TEST(AssembleDevice, FillsCleansAndEmptiesTheFacts) {
  const std::vector<DeviceCase> cases = {
      {"every fact read",
       "pc-7",
       kUser,
       "Windows 10.0 build 22631",
       {"windows", "amd64", "pc-7", "CORP\\lin", "林 工", "S-1-5-21-1-2-3-1001",
        "S-1-5-21-1-2-3-513", "Windows 10.0 build 22631"}},
      {"empty host name",
       "",
       kUser,
       "Windows 10.0 build 1",
       {"windows", "amd64", "", "CORP\\lin", "林 工", "S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-513",
        "Windows 10.0 build 1"}},
      {"host name and user lookup failed",
       vpnproto::fail("no host"),
       vpnproto::fail("no user"),
       "Windows 10.0 build 1",
       {"windows", "amd64", "", "", "", "", "", "Windows 10.0 build 1"}},
      {"empty display name stays empty",
       "pc",
       UserAccount{"D\\a", "", "S-1", "S-2"},
       "v",
       {"windows", "amd64", "pc", "D\\a", "", "S-1", "S-2", "v"}},
      {"control characters removed, U+2028 kept",
       "pc\t-7\n",
       UserAccount{"D\\a\x1b[31m", "Li\xc2\x85 \xe2\x80\xa8Wei\x7f", "S-1\r", "S-2\x01"},
       "v\xc2\x9b",
       {"windows", "amd64", "pc-7", "D\\a[31m", "Li \xe2\x80\xa8Wei", "S-1", "S-2", "v"}},
      {"unpaired surrogate becomes three replacements",
       "pc\xed\xa0\xbd",
       kUser,
       "v",
       {"windows", "amd64", "pc\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "CORP\\lin", "林 工",
        "S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-513", "v"}},
  };
  for (const DeviceCase& c : cases) {
    EXPECT_EQ(assembleDevice("windows", "amd64", c.host, c.user, c.version), c.device) << c.name;
  }
}

TEST(AssembleDevice, LeavesTheBuildNamesAlone) {
  // terminalText would remove this line feed and tab, so their survival shows that it is not
  // applied to these two names.
  const vpnproto::Device device = assembleDevice("os\n", "arch\t", "", kUser, "");
  EXPECT_EQ(device.OS, "os\n");
  EXPECT_EQ(device.Arch, "arch\t");
}

TEST(DeviceInfo, DescribesThisMachineAndItsEffectiveUser) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  const vpnproto::Device device = DeviceInfo();
  EXPECT_EQ(device.OS, "linux");
  EXPECT_EQ(device.Arch, "amd64");
  EXPECT_EQ(device.Uname, std::string(names.sysname) + " " + names.release + " " + names.version +
                              " " + names.machine);
  EXPECT_EQ(device.Hostname, names.nodename);
  // The user may have no password-database entry, as in a container run under an arbitrary user
  // number. The lookup then fails, and the numbers must be empty along with the name.
  if (!device.Username.empty()) {
    EXPECT_EQ(device.UID, std::to_string(geteuid()));
  } else {
    EXPECT_EQ(device.UID, "");
    EXPECT_EQ(device.GID, "");
  }
}

}  // namespace
}  // namespace vpnclient
