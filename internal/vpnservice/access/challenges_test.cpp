#include "internal/vpnservice/access/challenges.h"

#include <gtest/gtest.h>

#include "internal/vpnproto/base64.h"
#include "internal/vpnservice/manual_clock.h"
#include "tests/support/temp_store.h"

namespace vpnservice {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class ChallengesTest : public ::testing::Test {
 protected:
  Challenges make(Store& on, const ChallengeSettings& settings = {}) {
    return *Challenges::make(on, settings, time.clock(), time.steadyClock());
  }
  ChallengeState redeem(const Challenges& by, const std::string& challenge) {
    vpnproto::Result<RedeemedChallenge> redeemed = by.redeem(challenge);
    EXPECT_TRUE(redeemed.has_value()) << redeemed.error().text;
    return redeemed ? redeemed->state : ChallengeState::kInvalid;
  }

  // `time` and `store` must stay declared before `challenges`: its initializer uses both, and it
  // keeps a pointer to the store.
  ManualClock time;
  TempStore store;
  Challenges challenges = make(*store);
};

TEST_F(ChallengesTest, GoodOnceAndCarriesItsRecord) {
  const std::string challenge = *challenges.issue(42);
  EXPECT_EQ(challenge.size(), 120u);
  vpnproto::Result<RedeemedChallenge> first = challenges.redeem(challenge);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->state, ChallengeState::kGood);
  EXPECT_EQ(first->recordId, 42);
  EXPECT_EQ(redeem(challenges, challenge), ChallengeState::kUsed);
  // Same instance, record and unmoved clocks: only the random nonce, and the MAC over it, tell the
  // two apart.
  EXPECT_NE(*challenges.issue(42), challenge);
}

TEST_F(ChallengesTest, ExpireAfterFiveMinutesOnTheSteadyClock) {
  const std::string early = *challenges.issue(1);
  time.advance(seconds(1));
  const std::string late = *challenges.issue(2);
  // `early` is now exactly 5:00 old and `late` 4:59, so the lifetime excludes its own last
  // instant.
  time.advance(minutes(5) - seconds(1));
  EXPECT_EQ(redeem(challenges, early), ChallengeState::kExpired);
  EXPECT_EQ(redeem(challenges, late), ChallengeState::kGood);
}

TEST_F(ChallengesTest, IssuerIgnoresTheWallClockBeingSet) {
  const std::string forward = *challenges.issue(1);
  const std::string back = *challenges.issue(2);
  const WallTime now = time.clock()();
  time.setWall(now + std::chrono::hours(1));
  EXPECT_EQ(redeem(challenges, forward), ChallengeState::kGood);
  time.setWall(now - std::chrono::hours(1));
  EXPECT_EQ(redeem(challenges, back), ChallengeState::kGood);
}

TEST_F(ChallengesTest, AnotherInstanceJudgesByTheWallClockAndSharesTheUse) {
  std::unique_ptr<Store> otherStore = store.open();
  const Challenges other = make(*otherStore);
  const std::string used = *challenges.issue(1);
  const std::string late = *challenges.issue(2);
  const std::string ahead = *challenges.issue(3);
  EXPECT_EQ(redeem(other, used), ChallengeState::kGood);
  EXPECT_EQ(redeem(challenges, used), ChallengeState::kUsed);

  // The other instance's steady clock means nothing to the issuer's.
  const WallTime now = time.clock()();
  time.setWall(now - ChallengeSettings{}.clockAllowance - seconds(1));
  EXPECT_EQ(redeem(other, ahead), ChallengeState::kExpired);
  time.setWall(now + minutes(5));
  EXPECT_EQ(redeem(other, late), ChallengeState::kExpired);
}

TEST_F(ChallengesTest, LiveAndAllowForClocksAsLongAsTheirSettingsSay) {
  const ChallengeSettings settings{seconds(30), seconds(10)};
  const Challenges issuer = make(*store, settings);
  std::unique_ptr<Store> otherStore = store.open();
  const Challenges other = make(*otherStore, settings);
  const std::string inTime = *issuer.issue(1);
  time.advance(seconds(29));
  EXPECT_EQ(redeem(issuer, inTime), ChallengeState::kGood);
  const std::string late = *issuer.issue(2);
  time.advance(seconds(30));
  EXPECT_EQ(redeem(issuer, late), ChallengeState::kExpired);

  const std::string allowed = *issuer.issue(3);
  const std::string ahead = *issuer.issue(4);
  const WallTime now = time.clock()();
  time.setWall(now - seconds(9));
  EXPECT_EQ(redeem(other, allowed), ChallengeState::kGood);
  time.setWall(now - seconds(11));
  EXPECT_EQ(redeem(other, ahead), ChallengeState::kExpired);
}

TEST_F(ChallengesTest, ForgedOrDamagedChallengesAreInvalid) {
  const std::string good = *challenges.issue(7);
  std::string bytes = *vpnproto::decodeBase64(good);
  std::string otherRecord = bytes;
  otherRecord[24] ^= 1;  // the record id's last byte
  std::string otherMac = bytes;
  otherMac.back() ^= 1;
  TempStore elsewhere;
  const std::string otherKey = *make(*elsewhere).issue(7);
  // The 116 characters are still well-formed Base64 but decode to 87 bytes, two short of a
  // challenge.
  for (const std::string& forged :
       {std::string(), std::string("hello"), good.substr(0, 116),
        vpnproto::encodeBase64(otherRecord), vpnproto::encodeBase64(otherMac), otherKey}) {
    EXPECT_EQ(redeem(challenges, forged), ChallengeState::kInvalid) << forged;
  }
  // The refused forgeries carried the same nonce in part, yet none of them marked it used.
  EXPECT_EQ(redeem(challenges, good), ChallengeState::kGood);
}

}  // namespace
}  // namespace vpnservice
