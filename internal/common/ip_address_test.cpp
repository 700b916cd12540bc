/*
 * Checks source grouping and bit masking through the text forms of addresses, along with texts
 * that must not parse.
 */
#include "internal/common/ip_address.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(IpAddress, GroupsIpv6SourcesByTheirSlash64AndKeepsIpv4Exact) {
  // An interface name is dropped from an IPv6 address, but makes an IPv4 text no address, so that
  // text comes back unchanged as its own key.
  const struct {
    std::string_view address, prefix;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"192.0.2.7%eth0", "192.0.2.7%eth0"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(sourcePrefix(c.address), c.prefix) << c.address;
}

TEST(IpAddress, MasksToAnyNumberOfBits) {
  EXPECT_EQ(parseIpAddress("192.0.2.77")->masked(24).text(), "192.0.2.0");
  // A 25-bit mask keeps the top bit of the last byte: 77 is below 128 and gives 0, while 200 has
  // that bit set and gives 128.
  EXPECT_EQ(parseIpAddress("192.0.2.77")->masked(25).text(), "192.0.2.0");
  EXPECT_EQ(parseIpAddress("192.0.2.200")->masked(25).text(), "192.0.2.128");
  EXPECT_EQ(parseIpAddress("2001:db8:abcd:12::1")->masked(48).text(), "2001:db8:abcd::");
  EXPECT_FALSE(parseIpAddress("192.0.2.256"));
  EXPECT_FALSE(parseIpAddress(""));
}

}  // namespace
}  // namespace common
