/*
 * Checks that a challenge can be redeemed once, only as issued, for less than five minutes and
 * only while it is among the newest kMaxLive. Expiry is tested with a hand-moved clock, so no test
 * waits.
 */
#include "internal/vpnservice/challenges.h"

#include <gtest/gtest.h>

#include "internal/vpnservice/manual_clock.h"

namespace vpnservice {
namespace {

using std::chrono::seconds;

TEST(ChallengeStore, ChallengeIsGoodOnce) {
  ChallengeStore store(systemClock());
  const std::string challenge = *store.issue();
  EXPECT_EQ(challenge.size(), 32u);
  EXPECT_NE(challenge, *store.issue());
  EXPECT_TRUE(store.redeem(challenge));
  EXPECT_FALSE(store.redeem(challenge));
}

TEST(ChallengeStore, UnknownChallengesAreRefused) {
  ChallengeStore store(systemClock());
  const std::string challenge = *store.issue();
  EXPECT_FALSE(store.redeem(""));
  EXPECT_FALSE(store.redeem(challenge.substr(1)));
  EXPECT_FALSE(store.redeem(challenge + "A"));
  EXPECT_TRUE(store.redeem(challenge));
}

TEST(ChallengeStore, ChallengeExpiresAfterFiveMinutes) {
  ManualClock time;
  ChallengeStore store(time.clock());
  const std::string early = *store.issue();
  time.advance(seconds(299));
  const std::string late = *store.issue();
  EXPECT_TRUE(store.redeem(early));

  const std::string stale = *store.issue();
  time.advance(seconds(300));
  // Age 300 seconds exactly: the limit itself already counts as expired. `early` was still good at
  // 299.
  EXPECT_FALSE(store.redeem(stale));
  EXPECT_FALSE(store.redeem(late));
}

TEST(ChallengeStore, FloodDropsTheOldestChallenges) {
  ChallengeStore store(systemClock());
  const std::string first = *store.issue();
  const std::string second = *store.issue();
  // Two are out already and the loop issues 9999 more, 10001 in all. That is one over kMaxLive, so
  // only `first` is dropped.
  for (std::size_t i = 2; i < ChallengeStore::kMaxLive + 1; ++i) store.issue();
  EXPECT_FALSE(store.redeem(first));
  EXPECT_TRUE(store.redeem(second));
}

}  // namespace
}  // namespace vpnservice
