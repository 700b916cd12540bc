#include "internal/vpnservice/net/source_tag.h"

#include <gtest/gtest.h>

namespace vpnservice {
namespace {

using namespace std::chrono_literals;

TEST(SourceTag, MatchesAnAddressWithinItsHourOnly) {
  SourceTag tags;
  const std::chrono::system_clock::time_point hour{std::chrono::hours(490000)};
  const std::string first = tags.tag("192.0.2.7", hour + 1min);
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(tags.tag("192.0.2.7", hour + 59min), first);
  EXPECT_NE(tags.tag("192.0.2.8", hour + 59min), first);
  // A new hour draws a new key: the same address no longer matches.
  EXPECT_NE(tags.tag("192.0.2.7", hour + 61min), first);
  // Nor does the old hour's tag come back: its key is gone.
  EXPECT_NE(tags.tag("192.0.2.7", hour + 1min), first);
}

TEST(SourceTag, KeysAreDrawnPerProcessNotDerivedFromTheAddress) {
  SourceTag one;
  SourceTag other;
  const std::chrono::system_clock::time_point now{std::chrono::hours(490000)};
  EXPECT_NE(one.tag("192.0.2.7", now), other.tag("192.0.2.7", now));
}

TEST(SourceTag, ForgetsTheKeyOnceItsHourIsOver) {
  SourceTag tags;
  const std::chrono::system_clock::time_point hour{std::chrono::hours(490000)};
  const std::string first = tags.tag("192.0.2.7", hour + 1min);
  tags.forgetPastKey(hour + 59min);  // still its hour
  EXPECT_TRUE(tags.holdsKey());
  EXPECT_EQ(tags.tag("192.0.2.7", hour + 59min), first);
  tags.forgetPastKey(hour + 60min);
  EXPECT_FALSE(tags.holdsKey());
  EXPECT_NE(tags.tag("192.0.2.7", hour + 59min), first);
}

}  // namespace
}  // namespace vpnservice
