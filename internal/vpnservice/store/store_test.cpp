// The one table of tests that both stores pass.
#include "internal/vpnservice/store/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include "tests/support/store_suite.h"

namespace vpnservice {
namespace {

// --- accounts

TEST_P(StoreTest, AccountsAreAddedFoundListedChangedAndRemoved) {
  EXPECT_EQ(ok(store_->findAccount("1001")), std::nullopt);
  ok(store_->addAccount(account("1002")));
  ok(store_->addAccount(account("1001")));
  EXPECT_EQ(ok(store_->findAccount("1001")), account("1001"));
  EXPECT_EQ(ok(store_->listAccounts()), (std::vector{account("1001"), account("1002")}));

  StoredAccount changed = account("1001");
  changed.passwordHash = "pbkdf2-sha256$1$bmV3$bmV3";
  changed.disabled = true;
  ok(store_->setPasswordHash("1001", changed.passwordHash));
  ok(store_->setDisabled("1001", true));
  EXPECT_EQ(ok(store_->findAccount("1001")), changed);

  ok(store_->removeAccount("1001"));
  EXPECT_EQ(ok(store_->findAccount("1001")), std::nullopt);
  EXPECT_EQ(ok(store_->listAccounts()), std::vector{account("1002")});
}

TEST_P(StoreTest, ATakenNumberOrAMissingAccountIsAnError) {
  ok(store_->addAccount(account("1001")));
  EXPECT_EQ(errorOf(store_->addAccount(account("1001"))),
            "an account with employee number 1001 exists");
  EXPECT_EQ(errorOf(store_->setPasswordHash("1003", "pbkdf2-sha256$1$bmV3$bmV3")),
            "no account with employee number 1003");
  EXPECT_EQ(errorOf(store_->removeAccount("1003")), "no account with employee number 1003");
}

TEST_P(StoreTest, AnEmployeeNumberThatIsNotTextNamesNoAccount) {
  EXPECT_EQ(ok(store_->findAccount(std::string("1001\0x", 6))), std::nullopt);
  EXPECT_EQ(ok(store_->findAccount("\xff\xfe")), std::nullopt);
  EXPECT_EQ(errorOf(store_->addAccount(account(std::string("10\0"
                                                           "01",
                                                           5)))),
            "an account's fields must be UTF-8 text without NUL");
}

TEST_P(StoreTest, ANewPasswordDisablingOrRemovalEndsTheAccountsSessions) {
  for (const char* empNo : {"1001", "1002", "1003", "1004"}) {
    ok(store_->addAccount(account(empNo)));
    ok(store_->addSession(std::string("token-") + empNo, Session{empNo, at(600)}));
  }
  ok(store_->setDisabled("1001", false));
  ok(store_->setPasswordHash("1002", "pbkdf2-sha256$1$bmV3$bmV3"));
  ok(store_->setDisabled("1003", true));
  ok(store_->removeAccount("1004"));

  EXPECT_EQ(ok(store_->findSession("token-1001")), (Session{"1001", at(600)}));
  EXPECT_EQ(ok(store_->findSession("token-1002")), std::nullopt);
  EXPECT_EQ(ok(store_->findSession("token-1003")), std::nullopt);
  EXPECT_EQ(ok(store_->findSession("token-1004")), std::nullopt);
}

TEST_P(StoreTest, SettingThePasswordOrDisablingChangesOnlyThatField) {
  ok(store_->addAccount(account("1001")));
  ok(store_->addSession("token-1", Session{"1001", at(600)}));
  ok(store_->setDisabled("1001", true));
  EXPECT_EQ(ok(store_->findSession("token-1")), std::nullopt);
  ok(store_->addSession("token-2", Session{"1001", at(600)}));
  ok(store_->setPasswordHash("1001", "pbkdf2-sha256$1$bmV3$bmV3"));
  EXPECT_EQ(ok(store_->findSession("token-2")), std::nullopt);
  StoredAccount expected = account("1001");
  expected.passwordHash = "pbkdf2-sha256$1$bmV3$bmV3";
  expected.disabled = true;
  EXPECT_EQ(ok(store_->findAccount("1001")), expected);
  ok(store_->addSession("token-3", Session{"1001", at(600)}));
  ok(store_->setDisabled("1001", false));
  expected.disabled = false;
  EXPECT_EQ(ok(store_->findAccount("1001")), expected);
  EXPECT_EQ(ok(store_->findSession("token-3")), (Session{"1001", at(600)}));
  EXPECT_EQ(errorOf(store_->setPasswordHash("1003", "x")), "no account with employee number 1003");
  EXPECT_EQ(errorOf(store_->setDisabled("1003", true)), "no account with employee number 1003");
}

// --- challenges

TEST_P(StoreTest, TheChallengeKeyIsMadeOnceForEveryInstance) {
  const std::string key = ok(store_->challengeKey());
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(ok(store_->challengeKey()), key);
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  EXPECT_EQ(ok(other->challengeKey()), key);
}

TEST_P(StoreTest, AChallengeIsUsedOnce) {
  const std::string id("challenge\0\xff", 11);
  EXPECT_TRUE(ok(store_->useChallenge(id, at(300))));
  EXPECT_FALSE(ok(store_->useChallenge(id, at(300))));
  EXPECT_TRUE(ok(store_->useChallenge("challenge", at(300))));
}

TEST_P(StoreTest, AChallengeUsedAtOnceByTwoInstancesIsTrueExactlyOnce) {
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  constexpr int kChallenges = 20;
  constexpr int kThreadsPerInstance = 4;
  std::atomic<int> trues[kChallenges] = {};
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * kThreadsPerInstance; ++t) {
    Store* store = t % 2 ? other.get() : store_.get();
    threads.emplace_back([&, store] {
      for (int c = 0; c < kChallenges; ++c) {
        auto used = store->useChallenge("challenge-" + std::to_string(c), at(300));
        if (!used) ++errors;
        if (used && *used) ++trues[c];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(errors, 0);
  for (int c = 0; c < kChallenges; ++c) EXPECT_EQ(trues[c], 1) << "challenge " << c;
}

// --- throttling

// Each check sees the counters as the checks before it left them.
TEST_P(StoreTest, FailuresAreCountedPerKeyAndCleared) {
  const FailureKeys keys = failureKeys("1001", "192.0.2.1");
  const FailureKeys elsewhere = failureKeys("1002", "127.0.0.2");
  EXPECT_EQ(ok(store_->beginCheck("1001", keys, at(10))).number, Failures{});
  EXPECT_EQ(ok(store_->beginCheck("1001", keys, at(20))).number, (Failures{1, at(10)}));
  const CheckStart other = ok(store_->beginCheck("1002", elsewhere, at(30)));
  EXPECT_EQ(other.source, Failures{});
  EXPECT_EQ(other.number, Failures{});
  EXPECT_EQ(ok(store_->beginCheck("1001", keys, at(40))).number, (Failures{2, at(20)}));
  ok(store_->endCheck({{}, {keys.number}, std::nullopt, {}, {}, {}, {}, {}}));
  const CheckStart cleared = ok(store_->beginCheck("1001", keys, at(50)));
  EXPECT_EQ(cleared.number, Failures{});
  EXPECT_EQ(cleared.source, (Failures{3, at(40)}));
  EXPECT_EQ(ok(store_->beginCheck("1002", elsewhere, at(60))).source, (Failures{1, at(30)}));
}

TEST_P(StoreTest, ALoginCheckCountsFirstAndSettlesAfter) {
  ok(store_->addAccount(account("1001")));
  const FailureKeys keys = failureKeys("1001", "192.0.2.1");
  const CheckStart first = ok(store_->beginCheck("1001", keys, at(10)));
  EXPECT_EQ(first.account, account("1001"));
  EXPECT_EQ(first.numberFromSource, Failures{});
  // The second sees the first's failure counted in all three.
  const CheckStart second = ok(store_->beginCheck("1001", keys, at(20)));
  for (const Failures& counted : {second.numberFromSource, second.source, second.number}) {
    EXPECT_EQ(counted, (Failures{1, at(10)}));
  }
  EXPECT_EQ(ok(store_->beginCheck("9999", failureKeys("9999", "192.0.2.1"), at(30))).account,
            std::nullopt);
  // An admission takes its failure back from the source and forgets the
  // number's, and the record takes the outcome, once.
  const std::int64_t id = ok(store_->addRecord(record("192.0.2.1", 15), {}));
  CheckEnd admitted{{{keys.source, at(20)}},
                    {keys.numberFromSource, keys.number},
                    id,
                    Outcome::kAdmitted,
                    "",
                    "1001",
                    {},
                    {}};
  EXPECT_TRUE(ok(store_->endCheck(admitted)).recordMarked);
  EXPECT_FALSE(ok(store_->endCheck(admitted)).recordMarked);
  const CheckStart next = ok(store_->beginCheck("1001", keys, at(40)));
  EXPECT_EQ(next.source, (Failures{1, at(20)}));
  EXPECT_EQ(next.numberFromSource, Failures{});
  EXPECT_EQ(next.number, Failures{});
  EXPECT_EQ(ok(store_->recordsSince(at(0)))[0].outcome, Outcome::kAdmitted);
  // A counter taken back to nothing goes: the number's, counted once since
  // it was forgotten.
  EXPECT_EQ(database_->integer("SELECT count(*) FROM failures"), 5);
  EXPECT_TRUE(ok(store_->endCheck({{{keys.number, at(0)}}, {}, std::nullopt, {}, {}, {}, {}, {}}))
                  .recordMarked);
  EXPECT_EQ(database_->integer("SELECT count(*) FROM failures"), 4);
}

// Each check counts its failure in one step with reading what was there:
// checks of two instances at once each see a different count before theirs.
TEST_P(StoreTest, LoginChecksCountedAtOnceByTwoInstancesEachSeeTheOthers) {
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  const FailureKeys keys = failureKeys("1001", "192.0.2.1");
  std::mutex seenMutex;
  std::map<std::string, std::vector<int>> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    Store* store = t % 2 ? other.get() : store_.get();
    threads.emplace_back([&, store, t] {
      for (int i = 0; i < 10; ++i) {
        const CheckStart start = ok(store->beginCheck("1001", keys, at(t * 10 + i)));
        std::lock_guard lock(seenMutex);
        seen["pair"].push_back(start.numberFromSource.count);
        seen["ip"].push_back(start.source.count);
        seen["emp"].push_back(start.number.count);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> eachOnce(80);
  std::iota(eachOnce.begin(), eachOnce.end(), 0);
  for (auto& [counter, counts] : seen) {
    std::ranges::sort(counts);
    EXPECT_EQ(counts, eachOnce) << counter;
  }
  const CheckStart last = ok(store_->beginCheck("1001", keys, at(80)));
  for (const Failures& counted : {last.numberFromSource, last.source, last.number})
    EXPECT_EQ(counted.count, 80);
}

TEST_P(StoreTest, ClearsTheFailuresOfANumberOrOfASource) {
  const std::pair<std::string, std::string> checks[] = {{"1001", "192.0.2.1"},
                                                        {"1001", "2001:db8::/64"},
                                                        {"1002", "192.0.2.1"},
                                                        {"11001", "192.0.2.3"},
                                                        {"1002", "192.0.2.11"}};
  for (const auto& [empNo, source] : checks) {
    ok(store_->beginCheck(empNo, failureKeys(empNo, source), at(10)));
  }
  // What the next check of each finds.
  auto next = [&](const std::string& empNo, const std::string& source) {
    return ok(store_->beginCheck(empNo, failureKeys(empNo, source), at(20)));
  };
  EXPECT_EQ(ok(store_->clearFailuresOfNumber("1001")), 3);
  const CheckStart cleared = next("1001", "2001:db8::/64");
  EXPECT_EQ(cleared.numberFromSource, Failures{});
  EXPECT_EQ(cleared.number, Failures{});
  EXPECT_EQ(next("11001", "192.0.2.3").numberFromSource.count, 1);
  EXPECT_EQ(ok(store_->clearFailuresOfSource("192.0.2.1")), 2);
  const CheckStart otherSource = next("1002", "192.0.2.11");
  EXPECT_EQ(otherSource.numberFromSource.count, 1);
  EXPECT_EQ(otherSource.number.count, 2);
  const CheckStart clearedSource = next("1002", "192.0.2.1");
  EXPECT_EQ(clearedSource.source, Failures{});
  EXPECT_EQ(clearedSource.numberFromSource, Failures{});
}

// --- sessions

TEST_P(StoreTest, SessionsAreFoundUntilRemoved) {
  const std::string hash(32, '\xa5');
  EXPECT_EQ(ok(store_->findSession(hash)), std::nullopt);
  ok(store_->addSession(hash, Session{"1001", at(900)}));
  EXPECT_EQ(ok(store_->findSession(hash)), (Session{"1001", at(900)}));
  ok(store_->removeSession(hash));
  EXPECT_EQ(ok(store_->findSession(hash)), std::nullopt);
}

// --- records

TEST_P(StoreTest, ARecordKeepsEveryFieldAndItsOutcomeIsSetOnce) {
  AccessRecord r = added(record("2001:db8::7", 0));
  EXPECT_EQ(ok(store_->recordsSince(at(0))), std::vector{r});

  EXPECT_TRUE(ok(store_->endCheck(outcomeOf(r.id, Outcome::kRefused, "wrong password", "1001")))
                  .recordMarked);
  EXPECT_FALSE(ok(store_->endCheck(outcomeOf(r.id, Outcome::kAdmitted, "", "1001"))).recordMarked);
  EXPECT_FALSE(
      ok(store_->endCheck(outcomeOf(r.id + 1000, Outcome::kAdmitted, "", "1001"))).recordMarked);
  r.outcome = Outcome::kRefused;
  r.reason = "wrong password";
  r.empNo = "1001";
  EXPECT_EQ(ok(store_->recordsSince(at(0))), std::vector{r});

  AccessRecord lone = record("127.0.0.2", 1);
  lone.device = {};
  lone.outcome = Outcome::kThrottled;
  lone.reason = "too many failures";
  lone.empNo = "1002";
  lone = added(lone);
  EXPECT_EQ(ok(store_->recordsSince(at(0))), (std::vector{r, lone}));
  EXPECT_EQ(errorOf(store_->endCheck(outcomeOf(lone.id, Outcome::kNoLogin, "", ""))),
            "no outcome to set");
}

// The count is the one the totals keep beside the bytes, through every
// change to the records: adds, a prefix's trim and the total's, a record
// not kept, expiry.
TEST_P(StoreTest, CountsTheRecordsKeptThroughEveryChange) {
  const auto counted = [this] {
    const std::int64_t kept = database_->integer("SELECT count(*) FROM records");
    EXPECT_EQ(database_->integer("SELECT records FROM record_totals"), kept);
    EXPECT_EQ(ok(store_->countRecords()), kept);
    return kept;
  };
  EXPECT_EQ(counted(), 0);
  const std::size_t size = storedRecordBytes(record("192.0.2.1", 0));
  RecordLimits limits;
  limits.maxBytesPerSource = 3 * size;
  limits.maxBytesTotal = 5 * size;
  for (int i = 0; i < 4; ++i) added(record("192.0.2.1", i), limits);
  EXPECT_EQ(counted(), 3);
  added(record("192.0.2.2", 10), limits);
  added(record("192.0.2.3", 11), limits);
  EXPECT_EQ(counted(), 5);
  EXPECT_EQ(errorOf(store_->addRecord(record("192.0.2.4", 12), limits)), kRecordNotKept);
  EXPECT_EQ(counted(), 5);
  ok(store_->expire(at(11), at(3600), at(0)));
  EXPECT_EQ(counted(), 1);
}

TEST_P(StoreTest, RecordsComeOldestFirstAllOrOneEmployees) {
  AccessRecord late = added(record("127.0.0.1", 20));
  AccessRecord early = added(record("127.0.0.1", 10));
  AccessRecord old = added(record("127.0.0.1", 0));
  AccessRecord other = added(record("127.0.0.1", 15));
  ok(store_->endCheck(outcomeOf(late.id, Outcome::kAdmitted, "", "1001")));
  ok(store_->endCheck(outcomeOf(early.id, Outcome::kRefused, "wrong password", "1001")));
  ok(store_->endCheck(outcomeOf(old.id, Outcome::kAdmitted, "", "1001")));
  ok(store_->endCheck(outcomeOf(other.id, Outcome::kAdmitted, "", "1002")));

  EXPECT_EQ(idsSince(at(10)), (std::vector{early.id, other.id, late.id}));
  std::vector<std::int64_t> ids;
  for (const AccessRecord& r : ok(store_->recordsOf("1001", at(10)))) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector{early.id, late.id}));
}

TEST_P(StoreTest, RecordTextsAreCutAtACharacterAndMadeWellFormed) {
  RecordLimits limits;
  limits.maxFieldBytes = 9;
  AccessRecord r = record("127.0.0.1", 0);
  r.device.Hostname = "主机名称";                  // 12 bytes: cut to three characters
  r.device.Username = std::string("a\0b\xff", 4);  // NUL dropped, 0xFF replaced
  r.empNo = std::string(200, '7');
  r.id = ok(store_->addRecord(r, limits));
  ok(store_->endCheck(
      outcomeOf(r.id, Outcome::kRefused, std::string(300, 'r'), std::string(300, '8'))));

  const std::vector<AccessRecord> kept = ok(store_->recordsSince(at(0)));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].device.Hostname, "主机名");
  EXPECT_EQ(kept[0].device.Username, "ab\xEF\xBF\xBD");
  EXPECT_EQ(kept[0].device.Uname, "Linux pc-");
  EXPECT_EQ(kept[0].reason, std::string(kMaxRecordNoteBytes, 'r'));
  EXPECT_EQ(kept[0].empNo, std::string(kMaxRecordNoteBytes, '8'));
  EXPECT_EQ(ok(store_->recordsOf(std::string(300, '8'), at(0))).size(), 1u);
}

TEST_P(StoreTest, ASourcePushesOutOnlyItsOwnOldestRecords) {
  const std::size_t size = storedRecordBytes(record("192.0.2.1", 0));
  RecordLimits limits;
  limits.maxBytesPerSource = 3 * size;
  const AccessRecord b1 = added(record("192.0.2.2", 0), limits);
  std::vector<std::int64_t> a;
  for (int i = 1; i <= 5; ++i) a.push_back(added(record("192.0.2.1", i), limits).id);
  const AccessRecord b2 = added(record("192.0.2.2", 6), limits);
  EXPECT_EQ(idsSince(at(0)), (std::vector{b1.id, a[2], a[3], a[4], b2.id}));
}

TEST_P(StoreTest, ASourcePastItsBoundFreesASixteenthOfItAtOnce) {
  const std::size_t size = storedRecordBytes(record("192.0.2.1", 0));
  RecordLimits limits;
  limits.maxBytesPerSource = 32 * size;
  std::vector<std::int64_t> a;
  for (int i = 0; i < 33; ++i) a.push_back(added(record("192.0.2.1", i), limits).id);
  // The 33rd passed the bound by one record; two more fit in the sixteenth.
  EXPECT_EQ(idsSince(at(0)), std::vector(a.begin() + 3, a.end()));
  // So the next two are kept without a trim, and the third trims again.
  for (int i = 33; i < 36; ++i) a.push_back(added(record("192.0.2.1", i), limits).id);
  EXPECT_EQ(idsSince(at(0)).size(), 36u - 6u);
  EXPECT_EQ(idsSince(at(0)).front(), a[6]);
}

TEST_P(StoreTest, AtTheTotalBoundAPrefixLosesOnlyItsOwnRecords) {
  const std::size_t size = storedRecordBytes(record("192.0.2.1", 0));
  RecordLimits limits;
  limits.maxBytesTotal = 5 * size;
  const std::int64_t b1 = added(record("192.0.2.2", 0), limits).id;
  const std::int64_t c1 = added(record("192.0.2.3", 1), limits).id;
  std::vector<std::int64_t> a;
  for (int i = 2; i <= 7; ++i) a.push_back(added(record("192.0.2.1", i), limits).id);
  // The flood from 192.0.2.1 pushed out its own oldest, never b1 or c1.
  EXPECT_EQ(idsSince(at(0)), (std::vector{b1, c1, a[3], a[4], a[5]}));
  // c's new record takes c's own oldest; d, holding nothing, keeps nothing.
  const std::int64_t c2 = added(record("192.0.2.3", 8), limits).id;
  EXPECT_EQ(idsSince(at(0)), (std::vector{b1, a[3], a[4], a[5], c2}));
  const AccessRecord d = record("192.0.2.4", 9);
  const AccessRecord* one[] = {&d};
  EXPECT_EQ(store_->addRecords(one, limits), std::vector<RecordKept>{std::nullopt});
  EXPECT_EQ(errorOf(store_->addRecord(d, limits)), kRecordNotKept);
  EXPECT_EQ(idsSince(at(0)), (std::vector{b1, a[3], a[4], a[5], c2}));
  EXPECT_EQ(database_->integer("SELECT bytes FROM record_totals"),
            static_cast<std::int64_t>(5 * size));
}

TEST_P(StoreTest, AnIpv6SourceCountsByItsSlash64) {
  const std::size_t size = storedRecordBytes(record("2001:db8::1", 0));
  RecordLimits limits;
  limits.maxBytesPerSource = 2 * size + size / 2;
  const std::int64_t other = added(record("2001:db8:0:1::1", 0), limits).id;
  std::vector<std::int64_t> same;
  for (int i = 1; i <= 4; ++i)
    same.push_back(added(record("2001:db8::" + std::to_string(i), i), limits).id);
  EXPECT_EQ(idsSince(at(0)), (std::vector{other, same[2], same[3]}));
}

TEST_P(StoreTest, ARecordLargerThanItsBoundIsRefused) {
  RecordLimits limits;
  limits.maxBytesPerSource = storedRecordBytes(record("192.0.2.1", 0)) - 1;
  EXPECT_EQ(errorOf(store_->addRecord(record("192.0.2.1", 0), limits)),
            "a record of " + std::to_string(limits.maxBytesPerSource + 1) +
                " bytes is larger than the records' bounds");
  EXPECT_EQ(idsSince(at(0)), std::vector<std::int64_t>{});
}

TEST_P(StoreTest, BoundsHoldWhenTwoInstancesAddAtOnce) {
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  const std::size_t size = storedRecordBytes(record("192.0.2.1", 0));
  RecordLimits limits;
  limits.maxBytesPerSource = 6 * size;
  limits.maxBytesTotal = 10 * size;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    Store* store = t % 2 ? other.get() : store_.get();
    threads.emplace_back([store, t, &limits] {
      // Once all records fill their bound, a source's new record may not be kept.
      for (int i = 0; i < 15; ++i) {
        const std::string source = "192.0.2." + std::to_string(t % 3);
        auto added = store->addRecord(record(source, t * 100 + i), limits);
        if (!added) {
          EXPECT_EQ(added.error().text, kRecordNotKept);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::map<std::string, std::size_t> perSource;
  for (const AccessRecord& r : ok(store_->recordsSince(at(0)))) perSource[r.sourceAddress] += size;
  std::size_t total = 0;
  for (const auto& [source, bytes] : perSource) {
    EXPECT_LE(bytes, limits.maxBytesPerSource) << source;
    total += bytes;
  }
  EXPECT_LE(total, limits.maxBytesTotal);
  EXPECT_GE(total, limits.maxBytesTotal - 2 * size);
  EXPECT_EQ(database_->integer("SELECT bytes FROM record_totals"),
            static_cast<std::int64_t>(total));
}

// --- expiry

TEST_P(StoreTest, ExpiryDeletesWhatIsPastKeeping) {
  const AccessRecord old = added(record("192.0.2.1", 0));
  const AccessRecord kept = added(record("192.0.2.1", 3600));
  const AccessRecord ahead = added(record("192.0.2.1", 3701));
  const AccessRecord lastKept = added(record("192.0.2.1", 3700));
  ok(store_->beginCheck("1002", failureKeys("1002", "192.0.2.1"), at(10)));
  ok(store_->beginCheck("1001", failureKeys("1001", "192.0.2.2"), at(3600)));
  ok(store_->useChallenge("ran-out", at(299)));
  ok(store_->useChallenge("in-use", at(300)));
  ok(store_->addSession("ran-out", Session{"1001", at(299)}));
  ok(store_->addSession("in-use", Session{"1001", at(300)}));

  ok(store_->expire(at(3600), at(3700), at(300)));

  EXPECT_EQ(idsSince(at(0)), (std::vector{kept.id, lastKept.id}));
  const CheckStart gone = ok(store_->beginCheck("1002", failureKeys("1002", "192.0.2.1"), at(300)));
  EXPECT_EQ(gone.source, Failures{});
  EXPECT_EQ(gone.number, Failures{});
  EXPECT_EQ(ok(store_->beginCheck("1001", failureKeys("1001", "192.0.2.2"), at(300))).number,
            (Failures{1, at(3600)}));
  EXPECT_EQ(ok(store_->findSession("ran-out")), std::nullopt);
  EXPECT_EQ(ok(store_->findSession("in-use")), (Session{"1001", at(300)}));
  EXPECT_FALSE(ok(store_->useChallenge("in-use", at(300))));
  // Gone from the tables themselves, and from what the bounds count.
  EXPECT_EQ(database_->integer("SELECT count(*) FROM records"), 2);
  EXPECT_EQ(database_->integer("SELECT count(*) FROM used_challenges"), 1);
  EXPECT_EQ(database_->integer("SELECT bytes FROM record_totals"),
            static_cast<std::int64_t>(storedRecordBytes(kept) + storedRecordBytes(lastKept)));
  (void)old;
  (void)ahead;
}

// --- migrations

TEST_P(StoreTest, MigratingAgainKeepsEverything) {
  ok(store_->addAccount(account("1001")));
  ok(store_->migrate());
  std::unique_ptr<Store> other = openOk(database_->url());
  ASSERT_TRUE(other);
  ok(other->migrate());
  EXPECT_EQ(ok(store_->listAccounts()), std::vector{account("1001")});
  EXPECT_EQ(database_->integer("SELECT count(*) FROM schema_version"), 6);
}

TEST_P(StoreTest, TwoInstancesMigrateAFreshDatabaseAtOnce) {
  std::string skip;
  std::unique_ptr<TestDatabase> fresh = makeDatabase(GetParam(), &skip);
  ASSERT_TRUE(fresh);
  std::unique_ptr<Store> first = openOk(fresh->url());
  std::unique_ptr<Store> second = openOk(fresh->url());
  ASSERT_TRUE(first && second);
  vpnproto::Status firstStatus;
  vpnproto::Status secondStatus;
  std::thread a([&] { firstStatus = first->migrate(); });
  std::thread b([&] { secondStatus = second->migrate(); });
  a.join();
  b.join();
  ok(firstStatus);
  ok(secondStatus);
  ok(first->addAccount(account("1001")));
  EXPECT_EQ(ok(second->findAccount("1001")), account("1001"));
}

TEST_P(StoreTest, ASchemaNewerThanTheProgramIsRefused) {
  database_->run("INSERT INTO schema_version (version, applied_us) VALUES (99, 0)");
  EXPECT_EQ(errorOf(store_->migrate()),
            "the database's schema is version 99, newer than this program's 6");
}

// --- the scheme of new password hashes

TEST_P(StoreTest, NewHashesAreArgon2idInANewStoreAndPbkdf2InAnUpgradedOneUntilSwitched) {
  EXPECT_EQ(ok(store_->passwordScheme()), PasswordScheme::kArgon2id);
  // A store of the version before (its three schema steps), migrated: its
  // instances may check PBKDF2 only.
  std::string skip;
  const std::unique_ptr<TestDatabase> before = makeDatabase(GetParam(), &skip);
  ASSERT_TRUE(before);
  takeSchemaSteps(*before, GetParam(), 3);
  const std::unique_ptr<Store> upgraded = openOk(before->url());
  ASSERT_TRUE(upgraded);
  ok(upgraded->migrate());
  EXPECT_EQ(ok(upgraded->passwordScheme()), PasswordScheme::kPbkdf2Sha256);
  const FailureKeys keys = failureKeys("1001", "192.0.2.1");
  EXPECT_EQ(ok(upgraded->beginCheck("1001", keys, at(1))).newHashes, PasswordScheme::kPbkdf2Sha256);
  // The switch holds for every instance at once, and for their checks.
  const std::unique_ptr<Store> other = openOk(before->url());
  ASSERT_TRUE(other);
  ok(upgraded->setPasswordScheme(PasswordScheme::kArgon2id));
  EXPECT_EQ(ok(other->passwordScheme()), PasswordScheme::kArgon2id);
  EXPECT_EQ(ok(other->beginCheck("1001", keys, at(2))).newHashes, PasswordScheme::kArgon2id);
}

TEST_P(StoreTest, ARehashReplacesOnlyTheHashThatWasCheckedWhileItsSchemeIsWritten) {
  const StoredAccount checked = account("1001");
  ok(store_->addAccount(checked));
  CheckEnd end;
  end.rehash = CheckEnd::Rehash{"1001", checked.passwordHash, "new", PasswordScheme::kArgon2id};
  // Switched back meanwhile: the store no longer writes the new hash's scheme.
  ok(store_->setPasswordScheme(PasswordScheme::kPbkdf2Sha256));
  EXPECT_FALSE(ok(store_->endCheck(end)).rehashed);
  EXPECT_EQ(ok(store_->findAccount("1001"))->passwordHash, checked.passwordHash);
  ok(store_->setPasswordScheme(PasswordScheme::kArgon2id));
  EXPECT_TRUE(ok(store_->endCheck(end)).rehashed);
  EXPECT_EQ(ok(store_->findAccount("1001"))->passwordHash, "new");
  // A password set between the check's start and its end stays.
  ok(store_->setPasswordHash("1001", "set by an administrator"));
  end.rehash->checked = "new";
  end.rehash->replacement = "newer";
  EXPECT_FALSE(ok(store_->endCheck(end)).rehashed);
  EXPECT_EQ(ok(store_->findAccount("1001"))->passwordHash, "set by an administrator");
}

// --- health

TEST_P(StoreTest, TheRecordCountAnswersOnlyForAMigratedDatabase) {
  ok(store_->countRecords());
  std::string skip;
  std::unique_ptr<TestDatabase> fresh = makeDatabase(GetParam(), &skip);
  ASSERT_TRUE(fresh);
  std::unique_ptr<Store> unmigrated = openOk(fresh->url());
  ASSERT_TRUE(unmigrated);
  EXPECT_NE(errorOf(unmigrated->countRecords()), "no error");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, testing::Values(Backend::kSqlite, Backend::kPostgres),
                         backendName);

}  // namespace
}  // namespace vpnservice
