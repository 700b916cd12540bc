// The gate's feed over both stores: a full read, then each change as the
// store's watch announces it, and the bound of a full read.
#include "internal/vpnservice/gate/store_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/store_suite.h"

namespace vpnservice {
namespace {

using std::chrono::milliseconds;

common::IpAddress ip(std::string_view text) { return *common::parseIpAddress(text); }

class StoreFeedTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* empNo : {"1001", "1002"}) ok(store_->addAccount(account(empNo)));
    vpnproto::Result<std::unique_ptr<common::Wakeup>> interrupt = common::Wakeup::make();
    ASSERT_TRUE(interrupt) << interrupt.error().text;
    interrupt_ = std::move(*interrupt);
  }

  void grant(std::string_view address, std::string empNo, int end) {
    CheckEnd change;
    change.grant = AdmissionGrant{ip(address), std::move(empNo), at(now_), at(end)};
    ASSERT_TRUE(ok(store_->endCheck(change)).granted);
  }
  void revoke(std::string_view address) {
    AdmissionEnding ending{AdmissionEndCause::kRevoked, ip(address), std::nullopt, at(now_)};
    ASSERT_EQ(ok(store_->endAdmissions(ending)), 1);
  }

  StoreFeed feed(std::size_t most = 1000) {
    return StoreFeed(
        *store_, most, [this] { return at(now_); },
        [this](std::string_view line) { log_.emplace_back(line); });
  }

  // The changes a watch announces within five seconds, or the read's error.
  std::vector<AdmissionChange> changes(StoreFeed& feed) {
    std::vector<AdmissionChange> all;
    for (int i = 0; i < 50 && all.empty(); ++i) {
      vpnproto::Result<FeedChanges> read = feed.readChanges(milliseconds(100), *interrupt_);
      if (!read) {
        ADD_FAILURE() << read.error().text;
        break;
      }
      EXPECT_FALSE(read->readAllAgain);
      all = std::move(read->changes);
    }
    return all;
  }

  static std::vector<Admission> sorted(std::vector<Admission> admissions) {
    std::ranges::sort(admissions, {}, [](const Admission& a) { return a.address.text(); });
    return admissions;
  }

  int now_ = 0;
  std::vector<std::string> log_;
  std::unique_ptr<common::Wakeup> interrupt_;
};

TEST_P(StoreFeedTest, ReadsTheLiveAdmissionsThenHandsOnEachChangeItsWatchAnnounces) {
  grant("192.0.2.1", "1001", 3600);
  grant("2001:db8::1", "1002", 3600);
  grant("192.0.2.9", "1002", 50);
  now_ = 100;
  StoreFeed followed = feed();
  EXPECT_EQ(sorted(ok(followed.readAll())),
            (std::vector<Admission>{{ip("192.0.2.1"), "1001", at(3600)},
                                    {ip("2001:db8::1"), "1002", at(3600)}}));

  grant("192.0.2.2", "1002", 3700);
  revoke("192.0.2.1");
  grant("2001:db8::1", "1002", 3800);
  EXPECT_EQ(changes(followed),
            (std::vector<AdmissionChange>{Admission{ip("192.0.2.2"), "1002", at(3700)},
                                          AdmissionEnded{ip("192.0.2.1")},
                                          Admission{ip("2001:db8::1"), "1002", at(3800)}}));

  // A row whose end has come by the time it is read is an end.
  grant("192.0.2.3", "1001", 200);
  now_ = 200;
  EXPECT_EQ(changes(followed), (std::vector<AdmissionChange>{AdmissionEnded{ip("192.0.2.3")}}));
  EXPECT_EQ(log_, std::vector<std::string>{});
}

TEST_P(StoreFeedTest, AFullReadPastItsBoundHoldsThoseThatEndLastAndSaysSo) {
  grant("192.0.2.1", "1001", 1000);
  grant("192.0.2.2", "1001", 3000);
  grant("192.0.2.3", "1002", 2000);
  StoreFeed followed = feed(2);
  EXPECT_EQ(sorted(ok(followed.readAll())),
            (std::vector<Admission>{{ip("192.0.2.2"), "1001", at(3000)},
                                    {ip("192.0.2.3"), "1002", at(2000)}}));
  EXPECT_EQ(sorted(ok(followed.readAll())).size(), 2u);
  revoke("192.0.2.1");
  EXPECT_EQ(sorted(ok(followed.readAll())).size(), 2u);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "gate: 3 admissions are live, more than the sets hold (2): the 1 that end "
                      "first are left out, and refused",
                      "gate: every live admission fits in the sets again"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreFeedTest,
                         testing::Values(Backend::kSqlite, Backend::kPostgres), backendName);

}  // namespace
}  // namespace vpnservice
