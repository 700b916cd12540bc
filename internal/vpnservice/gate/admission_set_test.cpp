#include "internal/vpnservice/gate/admission_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/gate_sets.h"

namespace vpnservice {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Elements = std::vector<std::string>;

common::IpAddress address(std::string_view text) { return *common::parseIpAddress(text); }

class AdmissionSetTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nft_) << nft_.error().text;
    ASSERT_EQ(removeGateTable(*nft_), std::nullopt);
  }

  // A set's elements, or its listing's error as the only line.
  Elements elements(std::string_view set) {
    vpnproto::Result<Elements> listed = gateElements(*nft_, set);
    return listed ? *listed : Elements{listed.error().text};
  }

  AdmissionSet openSet() {
    vpnproto::Result<AdmissionSet> set = AdmissionSet::open(GateSettings{});
    EXPECT_TRUE(set) << set.error().text;
    return std::move(*set);
  }

  void run(const std::vector<std::string>& commands) {
    vpnproto::Result<std::string> done = nft_->run("test", commands);
    ASSERT_TRUE(done) << done.error().text;
  }

  vpnproto::Result<NftContext> nft_ = NftContext::open();
  const WallTime now_ = std::chrono::system_clock::now();
};

TEST_F(AdmissionSetTest, OpenMakesTheTableWithBothSets) {
  openSet();
  vpnproto::Result<std::string> listing = nft_->run("test", {"list table inet gatepass"});
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_EQ(*listing,
            "table inet gatepass {\n"
            "\tset admitted_v4 {\n"
            "\t\ttype ipv4_addr\n"
            "\t\tflags timeout\n"
            "\t}\n"
            "\n"
            "\tset admitted_v6 {\n"
            "\t\ttype ipv6_addr\n"
            "\t\tflags timeout\n"
            "\t}\n"
            "}\n");
}

TEST_F(AdmissionSetTest, OpenRefusesASetOfTheNameWithOtherFlags) {
  run({"add table inet gatepass", "add set inet gatepass admitted_v4 { type ipv4_addr; }"});
  vpnproto::Result<AdmissionSet> set = AdmissionSet::open(GateSettings{});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text,
            "making the gate's sets: Could not process rule: File exists "
            "(add set inet gatepass admitted_v4 { type ipv4_addr; flags timeout; })");
}

TEST_F(AdmissionSetTest, ReplaceGivesEachElementWhatIsLeftOfItsAdmissionRoundedUp) {
  AdmissionSet set = openSet();
  const std::vector<Admission> admissions = {
      {address("198.51.100.2"), "E1001", now_ + hours(1)},
      {address("198.51.100.3"), "E1002", now_ + milliseconds(2300)},
      {address("198.51.100.4"), "E1003", now_ + milliseconds(1)},
      {address("198.51.100.5"), "E1004", now_},               // ended just now
      {address("198.51.100.6"), "E1005", now_ - seconds(5)},  // ended before
      {address("198.51.100.7"), "E1006", now_ + hours(2)},    // past the longest timeout
      {address("::ffff:198.51.100.8"), "E1007", now_ + seconds(30)},
      {address("2001:db8:1::2"), "E1008", now_ + seconds(600)},
      {address("2001:db8:1::3"), "E1009", now_ - seconds(1)},
  };
  ASSERT_EQ(set.replace(admissions, now_), std::nullopt);
  EXPECT_EQ(
      elements("admitted_v4"),
      (Elements{"198.51.100.2 timeout 3600s", "198.51.100.3 timeout 3s", "198.51.100.4 timeout 1s",
                "198.51.100.7 timeout 3600s", "198.51.100.8 timeout 30s"}));
  EXPECT_EQ(elements("admitted_v6"), (Elements{"2001:db8:1::2 timeout 600s"}));
}

TEST_F(AdmissionSetTest, ReplaceLeavesOnlyTheGivenAddressesAndKeepsTheLaterOfTwoEnds) {
  AdmissionSet set = openSet();
  const std::vector<Admission> first = {
      {address("198.51.100.2"), "E1001", now_ + seconds(60)},
      {address("198.51.100.3"), "E1002", now_ + seconds(60)},
      {address("2001:db8:1::2"), "E1003", now_ + seconds(60)},
  };
  ASSERT_EQ(set.replace(first, now_), std::nullopt);
  const std::vector<Admission> second = {
      {address("198.51.100.3"), "E1002", now_ + seconds(90)},
      {address("198.51.100.4"), "E1004", now_ + seconds(20)},
      {address("198.51.100.4"), "E1005", now_ + seconds(40)},
      {address("198.51.100.4"), "E1006", now_ + seconds(30)},
  };
  ASSERT_EQ(set.replace(second, now_), std::nullopt);
  EXPECT_EQ(elements("admitted_v4"),
            (Elements{"198.51.100.3 timeout 90s", "198.51.100.4 timeout 40s"}));
  EXPECT_EQ(elements("admitted_v6"), Elements{});
}

TEST_F(AdmissionSetTest, AReplaceThatFailsLeavesBothSetsAsTheyWere) {
  AdmissionSet set = openSet();
  const std::vector<Admission> before = {{address("198.51.100.2"), "E1001", now_ + seconds(60)}};
  ASSERT_EQ(set.replace(before, now_), std::nullopt);
  // Someone else's set of the IPv6 name, which the gate cannot use.
  run({"delete set inet gatepass admitted_v6",
       "add set inet gatepass admitted_v6 { type ipv6_addr; }"});
  const std::vector<Admission> after = {{address("198.51.100.3"), "E1002", now_ + seconds(60)},
                                        {address("2001:db8:1::2"), "E1003", now_ + seconds(60)}};
  vpnproto::Status failed = set.replace(after, now_);
  ASSERT_NE(failed, std::nullopt);
  EXPECT_EQ(failed->text,
            "replacing the gate's sets: Could not process rule: File exists "
            "(add set inet gatepass admitted_v6 { type ipv6_addr; flags timeout; }), and 1 more");
  EXPECT_EQ(elements("admitted_v4"), Elements{"198.51.100.2 timeout 60s"});
}

TEST_F(AdmissionSetTest, ReplaceMakesTheTableAgainWhenItIsGone) {
  AdmissionSet set = openSet();
  run({"delete table inet gatepass"});
  const std::vector<Admission> admissions = {
      {address("2001:db8:1::2"), "E1001", now_ + seconds(60)}};
  ASSERT_EQ(set.replace(admissions, now_), std::nullopt);
  EXPECT_EQ(elements("admitted_v6"), Elements{"2001:db8:1::2 timeout 60s"});
}

TEST_F(AdmissionSetTest, ApplyAddsRenewsAndDeletesElements) {
  AdmissionSet set = openSet();
  const std::vector<Admission> admissions = {
      {address("198.51.100.2"), "E1001", now_ + seconds(60)},
      {address("198.51.100.3"), "E1002", now_ + seconds(60)},
      {address("2001:db8:1::2"), "E1003", now_ + seconds(60)},
  };
  ASSERT_EQ(set.replace(admissions, now_), std::nullopt);
  const std::vector<AdmissionChange> changes = {
      Admission{address("198.51.100.2"), "E1004", now_ + seconds(3000)},  // renewed
      Admission{address("198.51.100.4"), "E1005", now_ + seconds(5)},     // granted
      AdmissionEnded{address("198.51.100.3")},
      AdmissionEnded{address("198.51.100.9")},                          // not there
      Admission{address("2001:db8:1::2"), "E1003", now_ - seconds(1)},  // ran out
      Admission{address("2001:db8:1::3"), "E1006", now_ + seconds(7)},
      AdmissionEnded{address("2001:db8:1::3")},  // granted and ended at once
  };
  ASSERT_EQ(set.apply(changes, now_), std::nullopt);
  EXPECT_EQ(elements("admitted_v4"),
            (Elements{"198.51.100.2 timeout 3000s", "198.51.100.4 timeout 5s"}));
  EXPECT_EQ(elements("admitted_v6"), Elements{});
}

}  // namespace
}  // namespace vpnservice
