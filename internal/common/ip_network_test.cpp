#include "internal/common/ip_network.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// The network a text names, or the error.
std::string parsed(std::string_view text) {
  const vpnproto::Result<IpNetwork> network = parseIpNetwork(text);
  return network ? network->text() : "error: " + network.error().text;
}

TEST(IpNetwork, ReadsCidrNetworksAndSingleAddresses) {
  const struct {
    std::string_view text, parsed;
  } cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"192.0.2.7", "192.0.2.7/32"},
      {"192.0.2.7/32", "192.0.2.7/32"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"2001:db8::/32", "2001:db8::/32"},
      {"2001:DB8:0:0::/64", "2001:db8::/64"},
      {"::1", "::1/128"},
      {"::/0", "::/0"},
      {"::ffff:192.0.2.7", "192.0.2.7/32"},
      {"10.1.2.3/8",
       R"(error: "10.1.2.3/8" has bits set past its prefix length (the network is 10.0.0.0/8))"},
      {"2001:db8::1/32",
       R"(error: "2001:db8::1/32" has bits set past its prefix length (the network is 2001:db8::/32))"},
      {"10.0.0.0/33", R"(error: "10.0.0.0/33": the prefix length must be a number from 0 to 32)"},
      {"2001:db8::/129",
       R"(error: "2001:db8::/129": the prefix length must be a number from 0 to 128)"},
      {"10.0.0.0/", R"(error: "10.0.0.0/": the prefix length must be a number from 0 to 32)"},
      {"10.0.0.0/-8", R"(error: "10.0.0.0/-8": the prefix length must be a number from 0 to 32)"},
      {"10.0.0.0/+8", R"(error: "10.0.0.0/+8": the prefix length must be a number from 0 to 32)"},
      {"10.0.0.0/8x", R"(error: "10.0.0.0/8x": the prefix length must be a number from 0 to 32)"},
      {"10.0.0.0/8/8", R"(error: "10.0.0.0/8/8": the prefix length must be a number from 0 to 32)"},
      {"10.0.0/8", R"(error: "10.0.0/8" is not an IP address or network)"},
      {"fe80::%eth0/64", R"(error: "fe80::%eth0/64" is not an IP address or network)"},
      {"balancer.example", R"(error: "balancer.example" is not an IP address or network)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.parsed) << c.text;
}

TEST(IpNetwork, HoldsTheAddressesOfItsBlockAndOfItsFamilyOnly) {
  const struct {
    std::string_view network, address;
    bool held;
  } cases[] = {
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.0.0.0/8", "9.255.255.255", false},
      {"192.0.2.128/25", "192.0.2.128", true},
      {"192.0.2.128/25", "192.0.2.127", false},
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"::/0", "192.0.2.7", false},
      {"::/0", "2001:db8::1", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},
  };
  for (const auto& c : cases) {
    const IpNetwork network = *parseIpNetwork(c.network);
    EXPECT_EQ(network.contains(*parseIpAddress(c.address)), c.held)
        << c.network << " " << c.address;
  }
}

TEST(IpNetwork, ReadsACommaSeparatedListWithNoEmptyEntry) {
  const vpnproto::Result<std::vector<IpNetwork>> list =
      parseIpNetworks("10.0.0.0/8,192.0.2.7,2001:db8::/32");
  ASSERT_TRUE(list) << list.error().text;
  std::string texts;
  for (const IpNetwork& network : *list) texts += network.text() + " ";
  EXPECT_EQ(texts, "10.0.0.0/8 192.0.2.7/32 2001:db8::/32 ");
  EXPECT_TRUE(anyContains(*list, *parseIpAddress("2001:db8::5")));
  EXPECT_FALSE(anyContains(*list, *parseIpAddress("192.0.2.8")));

  for (std::string_view bad : {"", ",10.0.0.0/8", "10.0.0.0/8,", "10.0.0.0/8,,192.0.2.7"}) {
    const auto refused = parseIpNetworks(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text, "an empty entry in the list of networks") << bad;
  }
  EXPECT_EQ(parseIpNetworks("10.0.0.0/8, 192.0.2.7").error().text,
            R"(" 192.0.2.7" is not an IP address or network)");
}

}  // namespace
}  // namespace common
