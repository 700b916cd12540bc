// The admissions of both stores, in the one table of tests: grants and
// renewals, the change counter readers follow, early ends with their
// causes, the account's end, the sweep, and the watch.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "internal/vpnservice/store/admission_follower.h"
#include "tests/support/store_suite.h"

namespace vpnservice {
namespace {

common::IpAddress ip(std::string_view text) { return *common::parseIpAddress(text); }

class AdmissionStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* empNo : {"1001", "1002", "1003"}) ok(store_->addAccount(account(empNo)));
  }

  // What a successful access login's check end grants, and nothing else.
  static CheckEnd grantOf(std::string_view address, std::string empNo, int now, int end) {
    CheckEnd change;
    change.grant = AdmissionGrant{ip(address), std::move(empNo), at(now), at(end)};
    return change;
  }
  std::optional<StoredAdmission> grant(std::string_view address, std::string empNo, int now,
                                       int end, Store* store = nullptr) {
    return ok((store ? store : store_.get())
                  ->endCheck(grantOf(address, std::move(empNo), now, end)))
        .granted;
  }
  static StoredAdmission stored(std::string_view address, std::string empNo, int since, int end,
                                std::int64_t change,
                                std::optional<AdmissionEndCause> ended = std::nullopt) {
    return StoredAdmission{{ip(address), std::move(empNo), at(end)}, at(since), ended, change};
  }
  std::vector<StoredAdmission> live(int now) {
    return ok(store_->liveAdmissions(at(now), 1000)).admissions;
  }
  std::vector<StoredAdmission> changedSince(std::int64_t since) {
    return ok(store_->admissionChangesSince(since, 1000)).rows;
  }
  AdmissionEnding ending(AdmissionEndCause cause, std::optional<std::string_view> address,
                         std::optional<std::string> empNo, int now) {
    std::optional<common::IpAddress> named;
    if (address) named = ip(*address);
    return AdmissionEnding{cause, named, std::move(empNo), at(now)};
  }
};

TEST_P(AdmissionStoreTest, ALoginGrantsItsExactAddressAndALaterOneRenewsIt) {
  EXPECT_EQ(grant("192.0.2.1", "1001", 0, 3600), stored("192.0.2.1", "1001", 0, 3600, 1));
  // The same employee again: the admission lasts longer and began when it began.
  EXPECT_EQ(grant("192.0.2.1", "1001", 100, 3700), stored("192.0.2.1", "1001", 0, 3700, 2));
  // Two addresses of one IPv6 /64 are two admissions; a mapped IPv4 address is that address.
  EXPECT_EQ(grant("2001:db8::1", "1002", 200, 3800), stored("2001:db8::1", "1002", 200, 3800, 3));
  EXPECT_EQ(grant("2001:db8::2", "1002", 300, 3900), stored("2001:db8::2", "1002", 300, 3900, 4));
  EXPECT_EQ(grant("::ffff:192.0.2.9", "1003", 300, 3900),
            stored("192.0.2.9", "1003", 300, 3900, 5));
  // Another employee from the first address: theirs now, from their login.
  EXPECT_EQ(grant("192.0.2.1", "1002", 400, 4000), stored("192.0.2.1", "1002", 400, 4000, 6));

  const LiveAdmissions all = ok(store_->liveAdmissions(at(500), 1000));
  EXPECT_EQ(all.admissions, (std::vector{stored("192.0.2.1", "1002", 400, 4000, 6),
                                         stored("192.0.2.9", "1003", 300, 3900, 5),
                                         stored("2001:db8::2", "1002", 300, 3900, 4),
                                         stored("2001:db8::1", "1002", 200, 3800, 3)}));
  EXPECT_EQ(all.counter, 6);
  EXPECT_EQ(all.live, 4u);
  EXPECT_EQ(ok(store_->admissionsOf("1002", at(500))),
            (std::vector{stored("2001:db8::1", "1002", 200, 3800, 3),
                         stored("2001:db8::2", "1002", 300, 3900, 4),
                         stored("192.0.2.1", "1002", 400, 4000, 6)}));
  // Past their ends, none is live.
  EXPECT_EQ(live(4000), std::vector<StoredAdmission>{});
}

TEST_P(AdmissionStoreTest, AFullReadPastItsBoundKeepsThoseThatEndLastAndCountsAll) {
  grant("192.0.2.1", "1001", 0, 1000);
  grant("192.0.2.2", "1001", 0, 3000);
  grant("192.0.2.3", "1001", 0, 2000);
  const LiveAdmissions two = ok(store_->liveAdmissions(at(10), 2));
  EXPECT_EQ(two.admissions, (std::vector{stored("192.0.2.2", "1001", 0, 3000, 2),
                                         stored("192.0.2.3", "1001", 0, 2000, 3)}));
  EXPECT_EQ(two.live, 3u);
}

TEST_P(AdmissionStoreTest, ChangesSinceACounterAreEachRowAsItIsNowInTheOrderOfChange) {
  EXPECT_EQ(ok(store_->admissionCounter()), (AdmissionCounter{0, 0}));
  grant("192.0.2.1", "1001", 0, 3600);  // 1
  grant("192.0.2.2", "1002", 0, 3600);  // 2
  EXPECT_EQ(
      ok(store_->endAdmissions(ending(AdmissionEndCause::kRevoked, "192.0.2.1", std::nullopt, 10))),
      1);                                // 3
  grant("192.0.2.2", "1002", 20, 3620);  // 4

  const std::vector<StoredAdmission> both = {
      stored("192.0.2.1", "1001", 0, 3600, 3, AdmissionEndCause::kRevoked),
      stored("192.0.2.2", "1002", 0, 3620, 4)};
  EXPECT_EQ(changedSince(0), both);
  EXPECT_EQ(changedSince(2), both);
  EXPECT_EQ(changedSince(3), std::vector{both[1]});
  const AdmissionChanges none = ok(store_->admissionChangesSince(4, 1000));
  EXPECT_EQ(none.rows, std::vector<StoredAdmission>{});
  EXPECT_EQ(none.counter, 4);
  EXPECT_FALSE(none.readAll);
  EXPECT_EQ(ok(store_->admissionCounter()), (AdmissionCounter{4, 0}));
  // A counter ahead of the store's (a store restored from a copy), or more
  // changes than asked for: the reader must read all.
  EXPECT_TRUE(ok(store_->admissionChangesSince(5, 1000)).readAll);
  EXPECT_TRUE(ok(store_->admissionChangesSince(0, 1)).readAll);
}

TEST_P(AdmissionStoreTest, AnEarlyEndNamesAnAddressAnEmployeeOrBothAndKeepsItsCause) {
  grant("192.0.2.1", "1001", 0, 3600);
  grant("192.0.2.2", "1001", 0, 3600);
  grant("192.0.2.3", "1002", 0, 100);
  // An employee ends only their own.
  EXPECT_EQ(ok(store_->endAdmissions(ending(AdmissionEndCause::kEnded, "192.0.2.1", "1002", 10))),
            0);
  EXPECT_EQ(ok(store_->endAdmissions(ending(AdmissionEndCause::kEnded, "192.0.2.1", "1001", 10))),
            1);
  // What ended or ran out already stays as it was.
  EXPECT_EQ(ok(store_->endAdmissions(
                ending(AdmissionEndCause::kRevoked, std::nullopt, std::string("1001"), 20))),
            1);
  EXPECT_EQ(ok(store_->endAdmissions(
                ending(AdmissionEndCause::kRevoked, "192.0.2.3", std::nullopt, 100))),
            0);
  EXPECT_EQ(ok(store_->endAdmissions(ending(AdmissionEndCause::kRevoked, std::nullopt,
                                            std::string("10\0"
                                                        "01",
                                                        5),
                                            20))),
            0);
  EXPECT_EQ(changedSince(3),
            (std::vector{stored("192.0.2.1", "1001", 0, 3600, 4, AdmissionEndCause::kEnded),
                         stored("192.0.2.2", "1001", 0, 3600, 5, AdmissionEndCause::kRevoked)}));
  EXPECT_EQ(live(30), std::vector{stored("192.0.2.3", "1002", 0, 100, 3)});
  // A new login from an ended address admits it anew.
  EXPECT_EQ(grant("192.0.2.1", "1001", 40, 3640), stored("192.0.2.1", "1001", 40, 3640, 6));
}

TEST_P(AdmissionStoreTest, DisablingOrRemovingAnAccountEndsItsAdmissionsAsDisabled) {
  grant("192.0.2.1", "1001", 0, 3600);
  grant("192.0.2.2", "1002", 0, 3600);
  grant("192.0.2.3", "1003", 0, 3600);
  ok(store_->setDisabled("1001", false));
  ok(store_->setPasswordHash("1003", "pbkdf2-sha256$1$bmV3$bmV3"));
  EXPECT_EQ(ok(store_->admissionCounter()).newest, 3);
  ok(store_->setDisabled("1001", true));
  ok(store_->removeAccount("1002"));
  EXPECT_EQ(changedSince(3),
            (std::vector{stored("192.0.2.1", "1001", 0, 3600, 4, AdmissionEndCause::kDisabled),
                         stored("192.0.2.2", "1002", 0, 3600, 5, AdmissionEndCause::kDisabled)}));
  EXPECT_EQ(live(10), std::vector{stored("192.0.2.3", "1003", 0, 3600, 3)});
}

TEST_P(AdmissionStoreTest, AGrantForAnAccountDisabledSinceItsCheckBeganIsNotMadeNorRecorded) {
  const std::int64_t id = added(record("192.0.2.1", 0)).id;
  ok(store_->setDisabled("1001", true));
  CheckEnd end = grantOf("192.0.2.1", "1001", 5, 3605);
  end.recordId = id;
  end.outcome = Outcome::kAdmitted;
  end.empNo = "1001";
  const CheckEnded ended = ok(store_->endCheck(end));
  EXPECT_EQ(ended.granted, std::nullopt);
  EXPECT_TRUE(ended.recordMarked);
  const std::vector<AccessRecord> records = ok(store_->recordsSince(at(0)));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kRefused);
  EXPECT_EQ(records[0].reason, "account disabled");
  EXPECT_EQ(live(10), std::vector<StoredAdmission>{});
  EXPECT_EQ(grant("192.0.2.1", "9999", 5, 3605), std::nullopt);
}

TEST_P(AdmissionStoreTest, TheSweepDeletesAdmissionsAtTheirEndAndAReaderBehindItMustReadAll) {
  grant("192.0.2.1", "1001", 0, 100);   // 1: runs out
  grant("192.0.2.2", "1001", 0, 200);   // 2: ends early, stays until its end
  grant("192.0.2.3", "1001", 0, 9000);  // 3: from a clock ahead of the sweeper's by far
  grant("192.0.2.4", "1002", 0, 3700);  // 4: stays
  ok(store_->endAdmissions(ending(AdmissionEndCause::kRevoked, "192.0.2.2", std::nullopt, 50)));
  ok(store_->expire(at(0), at(150 + 120), at(150)));
  EXPECT_EQ(changedSince(0).size(), 0u);
  EXPECT_TRUE(ok(store_->admissionChangesSince(2, 1000)).readAll);
  EXPECT_EQ(ok(store_->admissionCounter()), (AdmissionCounter{5, 3}));
  EXPECT_EQ(changedSince(3),
            (std::vector{stored("192.0.2.4", "1002", 0, 3700, 4),
                         stored("192.0.2.2", "1001", 0, 200, 5, AdmissionEndCause::kRevoked)}));
  ok(store_->expire(at(0), at(200 + 120), at(200)));
  EXPECT_EQ(database_->integer("SELECT count(*) FROM admissions"), 1);
  EXPECT_EQ(ok(store_->admissionCounter()), (AdmissionCounter{5, 5}));
}

// Writers on two instances at once: each change takes its own counter
// value, and a reader that follows the changes ends with what a full read
// gives, whatever it read in between.
TEST_P(AdmissionStoreTest, AReaderFollowingTwoInstancesWritingAtOnceMissesNothing) {
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  std::atomic<bool> writing = true;
  std::map<std::string, StoredAdmission> followed;
  std::int64_t counter = 0;
  auto follow = [&] {
    const AdmissionChanges changes = ok(store_->admissionChangesSince(counter, 100000));
    ASSERT_FALSE(changes.readAll);
    for (const StoredAdmission& row : changes.rows) {
      followed[row.admission.address.text()] = row;
    }
    counter = changes.counter;
  };
  std::thread reader([&] {
    while (writing) follow();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    Store* store = t % 2 ? other.get() : store_.get();
    writers.emplace_back([&, store, t] {
      const std::string empNo = "100" + std::to_string(1 + t % 3);
      for (int i = 0; i < 20; ++i) {
        const std::string address = "192.0." + std::to_string(t) + "." + std::to_string(i % 10);
        if (i % 7 == 6) {
          ok(store->endAdmissions(ending(AdmissionEndCause::kRevoked, address, std::nullopt, i)));
        } else {
          grant(address, empNo, i, 3600 + i, store);
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  writing = false;
  reader.join();
  follow();
  const AdmissionCounter last = ok(store_->admissionCounter());
  std::map<std::string, StoredAdmission> liveFollowed;
  for (const auto& [address, row] : followed)
    if (!row.ended) liveFollowed[address] = row;
  std::map<std::string, StoredAdmission> all;
  for (const StoredAdmission& row : live(30)) all[row.admission.address.text()] = row;
  EXPECT_EQ(liveFollowed, all);
  EXPECT_EQ(counter, last.newest);
  // Each thread's 18 grants, and its one ending that found an admission
  // (i = 13; at i = 6 none was granted yet), took one value each.
  EXPECT_EQ(last.newest, 6 * (18 + 1));
}

TEST_P(AdmissionStoreTest, AFollowerHearsOfAChangeMadeByAnotherInstanceAndCanBeInterrupted) {
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  std::unique_ptr<common::Wakeup> interrupt = std::move(*common::Wakeup::make());
  AdmissionFollower follower(*store_, 1000);
  EXPECT_TRUE(ok(follower.readChanges(std::chrono::milliseconds(0), *interrupt)).readAll);
  grant("192.0.2.1", "1001", 0, 3600, other.get());
  EXPECT_EQ(ok(follower.readAll(at(10))).admissions,
            std::vector{stored("192.0.2.1", "1001", 0, 3600, 1)});

  grant("192.0.2.2", "1002", 20, 3620, other.get());
  std::vector<StoredAdmission> heard;
  for (int tries = 0; tries < 5 && heard.empty(); ++tries)
    heard = ok(follower.readChanges(std::chrono::seconds(2), *interrupt)).rows;
  EXPECT_EQ(heard, std::vector{stored("192.0.2.2", "1002", 20, 3620, 2)});

  interrupt->notify();
  const auto started = std::chrono::steady_clock::now();
  const AdmissionChanges interrupted =
      ok(follower.readChanges(std::chrono::seconds(30), *interrupt));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(interrupted.rows, std::vector<StoredAdmission>{});
  EXPECT_FALSE(interrupted.readAll);
}

INSTANTIATE_TEST_SUITE_P(Stores, AdmissionStoreTest,
                         testing::Values(Backend::kSqlite, Backend::kPostgres), backendName);

}  // namespace
}  // namespace vpnservice
