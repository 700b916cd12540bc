#include "internal/vpnservice/gate/gate_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/vpnservice/gate/memory_feed.h"
#include "tests/support/gate_sets.h"

namespace vpnservice {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

Admission admission(std::string_view address, std::string empNo) {
  return {*common::parseIpAddress(address), std::move(empNo),
          std::chrono::system_clock::now() + std::chrono::minutes(10)};
}

GateSettings quickSettings() {
  GateSettings settings;
  settings.retryDelay = milliseconds(10);
  settings.longestRetryDelay = milliseconds(40);
  return settings;
}

class GateLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nft_) << nft_.error().text;
    ASSERT_EQ(removeGateTable(*nft_), std::nullopt);
    vpnproto::Result<AdmissionSet> set = AdmissionSet::open(GateSettings{});
    ASSERT_TRUE(set) << set.error().text;
    set_ = std::make_unique<AdmissionSet>(std::move(*set));
    vpnproto::Result<std::unique_ptr<MemoryFeed>> feed = MemoryFeed::make();
    ASSERT_TRUE(feed) << feed.error().text;
    feed_ = std::move(*feed);
    vpnproto::Result<std::unique_ptr<GateControl>> control = GateControl::make();
    ASSERT_TRUE(control) << control.error().text;
    control_ = std::move(*control);
  }

  void TearDown() override {
    if (control_) control_->stop();
    if (thread_.joinable()) thread_.join();
  }

  void start(const GateSettings& settings = quickSettings(), std::function<void()> filled = {}) {
    loop_ = std::make_unique<GateLoop>(*set_, *feed_, settings, systemClock(),
                                       [this](std::string_view line) {
                                         std::lock_guard lock(mutex_);
                                         log_.emplace_back(line);
                                       });
    thread_ = std::thread([this, filled] { loop_->run(*control_, filled); });
  }

  // The addresses of both sets, IPv4 first, or a listing's error.
  Lines addresses() {
    Lines all;
    for (std::string_view set : {kGateSetV4, kGateSetV6}) {
      vpnproto::Result<Lines> elements = gateElements(*nft_, set);
      if (!elements) return {elements.error().text};
      for (const std::string& element : *elements)
        all.push_back(element.substr(0, element.find(' ')));
    }
    return all;
  }

  // Waits up to five seconds for the sets to hold `expected`; what they
  // held last.
  Lines awaitAddresses(const Lines& expected) {
    Lines held;
    for (int i = 0; i < 500 && (held = addresses()) != expected; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return held;
  }

  // Waits up to five seconds for the log to hold `lines` lines, or to end
  // with `last`; the log then.
  Lines awaitLog(std::size_t lines) {
    for (int i = 0; i < 500 && log().size() < lines; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return log();
  }
  Lines awaitLastLine(std::string_view last) {
    Lines lines;
    for (int i = 0; i < 500 && ((lines = log()).empty() || lines.back() != last); ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return lines;
  }

  Lines log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  vpnproto::Result<NftContext> nft_ = NftContext::open();
  std::unique_ptr<AdmissionSet> set_;
  std::unique_ptr<MemoryFeed> feed_;
  std::unique_ptr<GateControl> control_;
  std::unique_ptr<GateLoop> loop_;
  std::mutex mutex_;
  Lines log_;
  std::thread thread_;
};

TEST_F(GateLoopTest, StartsWithAFullReadThenAppliesEachChange) {
  feed_->admit(admission("198.51.100.2", "E1001"));
  feed_->admit(admission("2001:db8:1::2", "E1002"));
  start();
  EXPECT_EQ(awaitAddresses({"198.51.100.2", "2001:db8:1::2"}),
            (Lines{"198.51.100.2", "2001:db8:1::2"}));
  feed_->admit(admission("198.51.100.3", "E1003"));
  feed_->end(*common::parseIpAddress("198.51.100.2"));
  feed_->end(*common::parseIpAddress("2001:db8:1::2"));
  EXPECT_EQ(awaitAddresses({"198.51.100.3"}), Lines{"198.51.100.3"});
  EXPECT_EQ(log(), Lines{"gate: the sets hold every live admission, read in full: 2"});
}

TEST_F(GateLoopTest, ReadsAllAgainWhenTheFeedLostTrack) {
  feed_->admit(admission("198.51.100.2", "E1001"));
  start();
  ASSERT_EQ(awaitAddresses({"198.51.100.2"}), Lines{"198.51.100.2"});
  feed_->admitMissed(admission("198.51.100.3", "E1002"));
  EXPECT_EQ(awaitAddresses({"198.51.100.2", "198.51.100.3"}),
            (Lines{"198.51.100.2", "198.51.100.3"}));
  EXPECT_EQ(awaitLog(2), (Lines{"gate: the sets hold every live admission, read in full: 1",
                                "gate: the sets hold every live admission, read in full: 2"}));
}

TEST_F(GateLoopTest, ReadsAllAgainOnceAFailedFeedIsBack) {
  feed_->admit(admission("198.51.100.2", "E1001"));
  start();
  ASSERT_EQ(awaitAddresses({"198.51.100.2"}), Lines{"198.51.100.2"});
  feed_->failReads("the store is gone");
  ASSERT_EQ(awaitLog(3).size(), 3u);
  feed_->end(*common::parseIpAddress("198.51.100.2"));
  feed_->admit(admission("198.51.100.3", "E1002"));
  feed_->failReads(std::nullopt);
  EXPECT_EQ(awaitAddresses({"198.51.100.3"}), Lines{"198.51.100.3"});
  const Lines lines = awaitLastLine("gate: the sets hold every live admission, read in full: 1");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1],
            "gate: reading the admissions' changes: the store is gone; reading all again in 10 ms");
  EXPECT_EQ(lines[2],
            "gate: reading the admissions: the store is gone; reading all again in 20 ms");
  EXPECT_EQ(lines.back(), "gate: the sets hold every live admission, read in full: 1");
}

TEST_F(GateLoopTest, MakesTheSetsAgainWhenTheyWereRemovedBehindItsBack) {
  feed_->admit(admission("198.51.100.2", "E1001"));
  start();
  ASSERT_EQ(awaitAddresses({"198.51.100.2"}), Lines{"198.51.100.2"});
  ASSERT_EQ(removeGateTable(*nft_), std::nullopt);
  feed_->admit(admission("2001:db8:1::2", "E1002"));
  EXPECT_EQ(awaitAddresses({"198.51.100.2", "2001:db8:1::2"}),
            (Lines{"198.51.100.2", "2001:db8:1::2"}));
  const Lines lines = awaitLog(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "gate: changing the gate's sets: No such file or directory "
            "(add element inet gatepass admitted_v6 { 2001:db8:1::2 timeout 1s }), and 2 more; "
            "reading all again in 10 ms");
  EXPECT_EQ(lines[2], "gate: the sets hold every live admission, read in full: 2");
}

// As after a reload of the packet filter that emptied the sets.
TEST_F(GateLoopTest, ReadsAllAgainWhenAskedTo) {
  feed_->admit(admission("198.51.100.2", "E1001"));
  start();
  ASSERT_EQ(awaitAddresses({"198.51.100.2"}), Lines{"198.51.100.2"});
  vpnproto::Result<std::string> flushed =
      nft_->run("test", {"flush set inet gatepass admitted_v4"});
  ASSERT_TRUE(flushed) << flushed.error().text;
  control_->readAll();
  EXPECT_EQ(awaitAddresses({"198.51.100.2"}), Lines{"198.51.100.2"});
  EXPECT_EQ(awaitLog(2), (Lines{"gate: the sets hold every live admission, read in full: 1",
                                "gate: the sets hold every live admission, read in full: 1"}));
}

TEST_F(GateLoopTest, ReadsAllAgainAtEachFullSyncInterval) {
  feed_->admit(admission("198.51.100.2", "E1001"));
  GateSettings settings = quickSettings();
  settings.fullSyncInterval = seconds(1);
  start(settings);
  ASSERT_EQ(awaitAddresses({"198.51.100.2"}), Lines{"198.51.100.2"});
  vpnproto::Result<std::string> removed =
      nft_->run("test", {"delete element inet gatepass admitted_v4 { 198.51.100.2 }"});
  ASSERT_TRUE(removed) << removed.error().text;
  ASSERT_EQ(addresses(), Lines{});
  EXPECT_EQ(awaitAddresses({"198.51.100.2"}), Lines{"198.51.100.2"});
  EXPECT_EQ(log(), Lines{"gate: the sets hold every live admission, read in full: 1"});
}

// The unit hears READY=1 then: not before the sets hold what the store
// holds, and once only.
TEST_F(GateLoopTest, SaysItIsFilledOnceWhenAFullReadFirstFillsTheSets) {
  feed_->admit(admission("198.51.100.2", "E1001"));
  feed_->failReads("the store is not there yet");
  std::atomic<int> filled = 0;
  Lines heldWhenFilled;
  start(quickSettings(), [&] {
    // The loop's thread: a context of its own.
    vpnproto::Result<NftContext> nft = NftContext::open();
    vpnproto::Result<Lines> held = nft ? gateElements(*nft, kGateSetV4) : Lines{nft.error().text};
    heldWhenFilled = held ? *held : Lines{held.error().text};
    ++filled;
  });
  ASSERT_EQ(awaitLog(2).size(), 2u);
  EXPECT_EQ(filled, 0);
  feed_->failReads(std::nullopt);
  const std::string full = "gate: the sets hold every live admission, read in full: 1";
  const std::size_t lines = awaitLastLine(full).size();
  control_->readAll();
  EXPECT_EQ(awaitLog(lines + 1).back(), full);
  EXPECT_EQ(filled, 1);
  ASSERT_EQ(heldWhenFilled.size(), 1u);
  EXPECT_EQ(heldWhenFilled[0].substr(0, heldWhenFilled[0].find(' ')), "198.51.100.2");
}

TEST(GateRetryWait, DoublesWithEachFailureUpToTheLongest) {
  const GateSettings settings;
  const std::vector<std::pair<int, long long>> cases = {
      {1, 500}, {2, 1000}, {3, 2000}, {6, 16000}, {7, 30000}, {8, 30000}, {1000, 30000}};
  for (const auto& [failures, wait] : cases) {
    EXPECT_EQ(retryWait(failures, settings).count(), wait) << failures << " failures";
  }
}

}  // namespace
}  // namespace vpnservice
