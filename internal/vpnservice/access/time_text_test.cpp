#include "internal/vpnservice/access/time_text.h"

#include <gtest/gtest.h>

namespace vpnservice {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

const WallTime kMoment = WallTime(seconds(1'800'000'000) + std::chrono::milliseconds(999));

TEST(TimeText, UtcIsTheSecondBelowWithZ) {
  EXPECT_EQ(utcTimeText(kMoment), "2027-01-15T08:00:00Z");
}

TEST(TimeText, LocalTimeCarriesItsOffsetFromUtc) {
  const struct {
    seconds offset;
    std::string text;
  } cases[] = {
      {hours(8), "2027-01-15 16:00:00 UTC+08:00"},
      {seconds(0), "2027-01-15 08:00:00 UTC+00:00"},
      {-(hours(9) + minutes(30)), "2027-01-14 22:30:00 UTC-09:30"},
      {hours(5) + minutes(45), "2027-01-15 13:45:00 UTC+05:45"},
  };
  for (const auto& c : cases) EXPECT_EQ(timeTextWithOffset(kMoment, c.offset), c.text);
}

}  // namespace
}  // namespace vpnservice
