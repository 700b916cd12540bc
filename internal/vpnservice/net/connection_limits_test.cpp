#include "internal/vpnservice/net/connection_limits.h"

#include <gtest/gtest.h>

namespace vpnservice {
namespace {

TEST(ConnectionLimits, RefusesPastEitherCapAndCountsWhatIsGivenBack) {
  ConnectionLimits limits(3, 2);
  EXPECT_TRUE(limits.take("192.0.2.1"));
  EXPECT_TRUE(limits.take("192.0.2.1"));
  EXPECT_FALSE(limits.take("192.0.2.1"));  // the source's cap
  EXPECT_TRUE(limits.take("192.0.2.2"));
  EXPECT_FALSE(limits.take("192.0.2.3"));  // the total cap
  limits.give("192.0.2.1");
  EXPECT_TRUE(limits.take("192.0.2.3"));
  // This source holds only one of its two; the total, back at three after the take above, refuses
  // it.
  EXPECT_FALSE(limits.take("192.0.2.1"));
  limits.give("192.0.2.2");
  EXPECT_TRUE(limits.take("192.0.2.1"));
}

TEST(ConnectionLimits, ARefusedOrUnknownSourceGivenBackCountsNothing) {
  ConnectionLimits limits(1, 1);
  EXPECT_TRUE(limits.take("192.0.2.1"));
  EXPECT_FALSE(limits.take("192.0.2.2"));
  limits.give("192.0.2.2");
  limits.give("192.0.2.9");
  // Had either give above lowered the total, this take would succeed.
  EXPECT_FALSE(limits.take("192.0.2.2"));
  limits.give("192.0.2.1");
  EXPECT_TRUE(limits.take("192.0.2.2"));
}

TEST(ConnectionLimits, CountsAnIPv6SourceByItsSlash64) {
  ConnectionLimits limits(10, 2);
  EXPECT_TRUE(limits.take("2001:db8:1:2::1"));
  EXPECT_TRUE(limits.take("2001:db8:1:2:ffff::9"));
  EXPECT_FALSE(limits.take("2001:db8:1:2:abcd::7"));  // the same /64
  EXPECT_TRUE(limits.take("2001:db8:1:3::1"));
  // Frees a place for the whole /64, so a different address in it can take it.
  limits.give("2001:db8:1:2::1");
  EXPECT_TRUE(limits.take("2001:db8:1:2:abcd::7"));
}

TEST(ConnectionLimits, ABalancersConnectionsCountInAllAndThenAgainstTheirClientsShares) {
  ConnectionLimits limits(4, 1);
  // Three of the balancer's, past the cap a source of its own would have.
  EXPECT_TRUE(limits.takeTotal());
  EXPECT_TRUE(limits.takeTotal());
  EXPECT_TRUE(limits.takeTotal());
  // Each header's client then counts against its own share.
  EXPECT_TRUE(limits.takeShare("192.0.2.1"));
  EXPECT_FALSE(limits.takeShare("192.0.2.1"));
  limits.giveTotal();  // that second connection of the client closes
  EXPECT_TRUE(limits.takeShare("192.0.2.2"));
  EXPECT_FALSE(limits.take("192.0.2.2"));
  EXPECT_TRUE(limits.take("192.0.2.3"));
  EXPECT_TRUE(limits.takeTotal());
  // The total counts them all.
  EXPECT_FALSE(limits.takeTotal());
  EXPECT_FALSE(limits.take("192.0.2.4"));
  limits.give("192.0.2.1");
  EXPECT_TRUE(limits.take("192.0.2.1"));
  EXPECT_FALSE(limits.takeTotal());
}

}  // namespace
}  // namespace vpnservice
