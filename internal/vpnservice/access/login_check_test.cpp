#include "internal/vpnservice/access/login_check.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/vpnservice/manual_clock.h"
#include "tests/support/temp_store.h"

namespace vpnservice {
namespace {

using std::chrono::seconds;

// Counts what the check hashes, by scheme in its own unit (hashWork), and
// hashes for real.
struct HashCounter {
  std::atomic<int> calls = 0;
  std::atomic<std::uint64_t> work[2] = {0, 0};  // pbkdf2-sha256, argon2id
  PasswordMatcher matcher() {
    return [this](const PasswordHash& stored, std::string_view password) {
      ++calls;
      work[static_cast<int>(stored.scheme)] += hashWork(stored);
      return passwordMatches(stored, password);
    };
  }
  // The work since the last call, as {pbkdf2-sha256, argon2id}.
  std::pair<std::uint64_t, std::uint64_t> spent() {
    return {work[0].exchange(0), work[1].exchange(0)};
  }
};

// Argon2id at its least cost: the tests count work rather than spend it.
LoginSettings testSettings() {
  LoginSettings settings;
  settings.perEmployee = {3, seconds(10), seconds(60)};
  settings.perSource = {5, seconds(10), seconds(60)};
  settings.workIterations = 2000;
  settings.argon2 = {16, 2};
  return settings;
}

class LoginCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add("E1001", "right", 1000u, false);
    add("E1002", "right", 2000u, false);
    add("E1003", "right", 1000u, true);
  }
  template <class Cost>
  void add(std::string empNo, std::string_view password, Cost cost, bool disabled) {
    StoredAccount account{std::move(empNo), "张三", "研发部",
                          formatPasswordHash(*hashPassword(password, cost)), disabled};
    ASSERT_EQ(store->addAccount(account), std::nullopt);
  }
  LoginResult check(std::string empNo, std::string password, std::string source = "192.0.2.1") {
    std::promise<LoginResult> result;
    run({CheckLane::kAccess, std::move(empNo), std::move(password), std::move(source), {}, {}},
        [&result](LoginResult r) { result.set_value(std::move(r)); });
    return result.get_future().get();
  }
  LoginVerdict verdict(std::string empNo, std::string password, std::string source = "192.0.2.1") {
    return check(std::move(empNo), std::move(password), std::move(source)).verdict;
  }
  // As the service does: a place among the shares first, then the check.
  void run(LoginAttempt attempt, LoginDone done) {
    LoginCheck::Pass pass = logins->admit(attempt.lane, attempt.empNo, attempt.sourceAddress);
    if (!pass) return done({LoginVerdict::kBusy, {}, {}, {}, {}, {}, true, {}});
    logins->check(std::move(pass), std::move(attempt), std::move(done));
  }
  void make(LoginSettings settings) {
    logins =
        std::make_unique<LoginCheck>(*store, storePool, settings, time.clock(), hashes.matcher());
  }

  // The order of these members matters: logins is destroyed first, and its destructor waits for
  // checks being hashed, which still use the pool, the counter, the store and the clock declared
  // above it.
  ManualClock time;
  TempStore store;
  HashCounter hashes;
  common::WorkPool storePool{4, 64};
  std::unique_ptr<LoginCheck> logins = std::make_unique<LoginCheck>(
      *store, storePool, testSettings(), time.clock(), hashes.matcher());
};

TEST_F(LoginCheckTest, AdmitsOnlyTheRightPasswordOfAnEnabledAccount) {
  const LoginResult admitted = check("E1001", "right");
  EXPECT_EQ(admitted.verdict, LoginVerdict::kAdmitted);
  EXPECT_EQ(admitted.empNo, "E1001");
  EXPECT_EQ(admitted.name, "张三");
  EXPECT_EQ(admitted.department, "研发部");
  EXPECT_EQ(verdict("E1001", "wrong"), LoginVerdict::kRefused);
  EXPECT_EQ(verdict("E9999", "right"), LoginVerdict::kRefused);
  EXPECT_EQ(verdict("e1001", "right"), LoginVerdict::kRefused);
  EXPECT_EQ(verdict("E1003", "wrong"), LoginVerdict::kRefused);
  // The four refusals above count against one source, under its five free failures, so this check
  // is still heard. The disabled state is told only to someone who has the right password.
  EXPECT_EQ(verdict("E1003", "right"), LoginVerdict::kDisabled);
}

// Every check costs the work budget of the scheme the store writes, an
// account of that scheme its own hash topped up, whatever the number.
TEST_F(LoginCheckTest, EveryNumberCostsTheSameWorkInTheSchemeTheStoreWrites) {
  add("A1001", "right", Argon2Cost{8, 2}, false);  // topped up by 16 KiB·passes
  add("A1002", "right", Argon2Cost{16, 2}, false);
  struct Case {
    PasswordScheme scheme;
    std::string empNo;
    std::string password;
    std::pair<std::uint64_t, std::uint64_t> spent;
  };
  const Case cases[] = {
      {PasswordScheme::kPbkdf2Sha256, "E1001", "wrong", {2000, 0}},
      {PasswordScheme::kPbkdf2Sha256, "E1001", "right", {2000, 0}},
      {PasswordScheme::kPbkdf2Sha256, "E1002", "wrong", {2000, 0}},
      {PasswordScheme::kPbkdf2Sha256, "E9999", "wrong", {2000, 0}},
      {PasswordScheme::kPbkdf2Sha256, "E1003", "right", {2000, 0}},
      {PasswordScheme::kPbkdf2Sha256, "", "", {2000, 0}},
      {PasswordScheme::kArgon2id, "A1001", "wrong", {0, 32}},
      {PasswordScheme::kArgon2id, "A1002", "wrong", {0, 32}},
      {PasswordScheme::kArgon2id, "E9999", "wrong", {0, 32}},
      {PasswordScheme::kArgon2id, "", "", {0, 32}},
      // While the store moves to Argon2id, a PBKDF2 account costs its own.
      {PasswordScheme::kArgon2id, "E1002", "wrong", {2000, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(store->setPasswordScheme(c.scheme), std::nullopt);
    check(c.empNo, c.password, "192.0.2.9");
    EXPECT_EQ(hashes.spent(), c.spent) << c.empNo;
    time.advance(std::chrono::hours(1));
  }
  // An account costlier than the budget raises every later check of its
  // scheme to its cost.
  add("E1004", "right", 3000u, false);
  add("A1004", "right", Argon2Cost{24, 2}, false);
  for (const auto& [scheme, empNo, spent] :
       {std::tuple{PasswordScheme::kPbkdf2Sha256, "E1004",
                   std::pair<std::uint64_t, std::uint64_t>{3000, 0}},
        std::tuple{PasswordScheme::kArgon2id, "A1004",
                   std::pair<std::uint64_t, std::uint64_t>{0, 48}}}) {
    ASSERT_EQ(store->setPasswordScheme(scheme), std::nullopt);
    check(empNo, "wrong", "192.0.2.8");
    hashes.spent();
    check("E9999", "wrong", "192.0.2.7");
    EXPECT_EQ(hashes.spent(), spent) << empNo;
  }
}

TEST_F(LoginCheckTest, TheStoredAccountsSetTheBudgetBeforeTheirFirstCheck) {
  add("E1004", "right", 3000u, false);
  add("A1004", "right", Argon2Cost{24, 2}, false);
  logins->noteAccounts(*store->listAccounts());
  check("E9999", "wrong");
  EXPECT_EQ(hashes.spent(), (std::pair<std::uint64_t, std::uint64_t>{0, 48}));
  ASSERT_EQ(store->setPasswordScheme(PasswordScheme::kPbkdf2Sha256), std::nullopt);
  check("E9999", "wrong");
  EXPECT_EQ(hashes.spent(), (std::pair<std::uint64_t, std::uint64_t>{3000, 0}));
}

// A PBKDF2 account, or an Argon2id one cheaper than the settings' cost, is
// hashed again in Argon2id by its first admission while the store writes
// Argon2id, and by nothing else.
TEST_F(LoginCheckTest, AnAdmissionRehashesACheaperHashOnceWhileTheStoreWritesArgon2id) {
  add("A1001", "right", Argon2Cost{8, 2}, false);
  add("A1002", "right", Argon2Cost{40, 1}, false);  // more work than the settings' cost
  const auto hashOf = [this](std::string_view empNo) {
    return (*store->findAccount(empNo))->passwordHash;
  };
  const std::string pbkdf2 = hashOf("E1001");
  ASSERT_EQ(store->setPasswordScheme(PasswordScheme::kPbkdf2Sha256), std::nullopt);
  EXPECT_EQ(verdict("E1001", "right"), LoginVerdict::kAdmitted);
  EXPECT_EQ(hashOf("E1001"), pbkdf2);
  ASSERT_EQ(store->setPasswordScheme(PasswordScheme::kArgon2id), std::nullopt);
  EXPECT_EQ(verdict("E1001", "wrong"), LoginVerdict::kRefused);
  EXPECT_EQ(verdict("E1003", "right"), LoginVerdict::kDisabled);
  EXPECT_EQ(hashOf("E1001"), pbkdf2);
  EXPECT_EQ(logins->rehashes(), 0u);

  EXPECT_EQ(verdict("E1001", "right", "198.51.100.1"), LoginVerdict::kAdmitted);
  const std::string rehashed = hashOf("E1001");
  EXPECT_TRUE(rehashed.starts_with("$argon2id$v=19$m=16,t=2,p=1$")) << rehashed;
  EXPECT_EQ(verdict("E1001", "right", "198.51.100.1"), LoginVerdict::kAdmitted);
  EXPECT_EQ(hashOf("E1001"), rehashed);
  EXPECT_EQ(verdict("A1001", "right"), LoginVerdict::kAdmitted);
  EXPECT_TRUE(hashOf("A1001").starts_with("$argon2id$v=19$m=16,t=2,p=1$")) << hashOf("A1001");
  const std::string costlier = hashOf("A1002");
  EXPECT_EQ(verdict("A1002", "right"), LoginVerdict::kAdmitted);
  EXPECT_EQ(hashOf("A1002"), costlier);
  EXPECT_EQ(logins->rehashes(), 2u);
  EXPECT_EQ(logins->checksOf(PasswordScheme::kPbkdf2Sha256), 4u);
  EXPECT_EQ(logins->checksOf(PasswordScheme::kArgon2id), 3u);
  EXPECT_EQ(logins->checksOf(std::nullopt), 0u);
  EXPECT_EQ(verdict("E9999", "right"), LoginVerdict::kRefused);
  EXPECT_EQ(logins->checksOf(std::nullopt), 1u);
}

TEST_F(LoginCheckTest, FailuresOfANumberFromASourceAreThrottledThereOnly) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(verdict("E1001", "guess"), LoginVerdict::kRefused);
  const int calls = hashes.calls;
  const LoginResult throttled = check("E1001", "right");
  EXPECT_EQ(throttled.verdict, LoginVerdict::kThrottled);
  EXPECT_EQ(throttled.wait, seconds(10));
  EXPECT_EQ(hashes.calls, calls);  // nothing hashed
  // The number's own source has not failed: its right password is heard.
  EXPECT_EQ(verdict("E1001", "right", "198.51.100.1"), LoginVerdict::kAdmitted);

  // The wait doubles with each failure, up to the longest; a throttled try
  // does not count.
  time.advance(seconds(10));
  // The third failure gave a wait of 10 seconds, the fourth gives 20, the fifth 40, and the sixth
  // 60 instead of 80. The source's own count grows alongside, but six failures there mean only 20
  // seconds, so the number's wait is the one expected below.
  EXPECT_EQ(verdict("E1001", "guess"), LoginVerdict::kRefused);
  EXPECT_EQ(check("E1001", "right").wait, seconds(20));
  EXPECT_EQ(check("E1001", "right").wait, seconds(20));
  time.advance(seconds(20));
  EXPECT_EQ(verdict("E1001", "guess"), LoginVerdict::kRefused);
  time.advance(seconds(40));
  EXPECT_EQ(verdict("E1001", "guess"), LoginVerdict::kRefused);
  EXPECT_EQ(check("E1001", "right").wait, seconds(60));
  time.advance(seconds(60));
  EXPECT_EQ(verdict("E1001", "right"), LoginVerdict::kAdmitted);
  // An admission starts the number afresh.
  EXPECT_EQ(verdict("E1001", "guess", "203.0.113.1"), LoginVerdict::kRefused);
  EXPECT_EQ(verdict("E1001", "right", "203.0.113.1"), LoginVerdict::kAdmitted);
}

TEST_F(LoginCheckTest, ParallelGuessesCannotSlipPastTheCount) {
  std::vector<std::future<LoginResult>> answers;
  std::vector<std::thread> threads;
  std::vector<std::promise<LoginResult>> promises(10);
  for (auto& promise : promises) answers.push_back(promise.get_future());
  for (auto& promise : promises) {
    threads.emplace_back([this, &promise] {
      run({CheckLane::kAccess, "E1001", "guess", "192.0.2.1", {}, {}},
          [&promise](LoginResult r) { promise.set_value(std::move(r)); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  int heard = 0;
  for (auto& answer : answers) heard += answer.get().verdict == LoginVerdict::kRefused;
  EXPECT_GE(heard, 1);
  EXPECT_LE(heard, 3);  // perEmployee's free failures
}

TEST_F(LoginCheckTest, AClockSetBackDoesNotStretchAWait) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(verdict("E1001", "guess"), LoginVerdict::kRefused);
  EXPECT_EQ(check("E1001", "right").wait, seconds(10));
  // The failures now lie two hours ahead of the clock; the last counts as now.
  time.setWall(time.clock()() - std::chrono::hours(2));
  EXPECT_EQ(check("E1001", "right").wait, seconds(10));
  // The throttled check above wrote the last failure back as the new, earlier now, so ten seconds
  // from here are enough. Left two hours ahead, it would count as now at each check and the wait
  // would not run down.
  time.advance(seconds(10));
  EXPECT_EQ(verdict("E1001", "right"), LoginVerdict::kAdmitted);
}

TEST_F(LoginCheckTest, FailuresFromASourceAreThrottledBeforeHashing) {
  // Each number fails once, far from its own three free failures, so only the source's count of
  // five can refuse the next check.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(verdict("E90" + std::to_string(i), "guess", "2001:db8:1:2::1"),
              LoginVerdict::kRefused);
  }
  const int calls = hashes.calls;
  // Another address of the same /64 counts as the same source.
  EXPECT_EQ(verdict("E1001", "right", "2001:db8:1:2:ffff::9"), LoginVerdict::kThrottled);
  EXPECT_EQ(hashes.calls, calls);
  // Another /64 is another source, so it is heard. It shares the /48 with the failures, which
  // costs it its place in the queue but never an answer.
  EXPECT_EQ(verdict("E1001", "right", "2001:db8:1:3::1"), LoginVerdict::kAdmitted);
}

TEST_F(LoginCheckTest, AFailureMakesItsWholeNetworkWaitBehindCleanChecks) {
  LoginSettings settings = testSettings();
  settings.hashThreads = 1;
  std::latch release(1);
  std::mutex mutex;
  std::vector<std::string> hashed;
  logins = std::make_unique<LoginCheck>(*store, storePool, settings, time.clock(),
                                        [&](const PasswordHash&, std::string_view password) {
                                          {
                                            std::lock_guard lock(mutex);
                                            if (hashed.empty() || hashed.back() != password) {
                                              hashed.emplace_back(password);
                                            }
                                          }
                                          if (password == "first") release.wait();
                                          return false;
                                        });
  EXPECT_EQ(verdict("E9001", "guess", "198.51.100.1"), LoginVerdict::kRefused);
  std::promise<LoginResult> first, second, third;
  run({CheckLane::kAccess, "E1001", "first", "192.0.2.50", {}, {}},
      [&](LoginResult r) { first.set_value(r); });
  while (true) {
    std::lock_guard lock(mutex);
    if (hashed.back() == "first") break;
  }
  // Another address of the failed network, then one of another network.
  run({CheckLane::kAccess, "E1002", "second", "198.51.100.77", {}, {}},
      [&](LoginResult r) { second.set_value(r); });
  run({CheckLane::kAccess, "E1003", "third", "203.0.113.5", {}, {}},
      [&](LoginResult r) { third.set_value(r); });
  release.count_down();
  first.get_future().get();
  second.get_future().get();
  third.get_future().get();
  EXPECT_EQ(hashed, (std::vector<std::string>{"guess", "first", "third", "second"}));
}

TEST_F(LoginCheckTest, AFullQueueAnswersBusyAtOnce) {
  LoginSettings settings = testSettings();
  settings.hashThreads = 1;
  settings.hashQueue = 1;
  std::latch release(1);
  std::atomic<int> started = 0;
  logins = std::make_unique<LoginCheck>(*store, storePool, settings, time.clock(),
                                        [&](const PasswordHash&, std::string_view) {
                                          ++started;
                                          release.wait();
                                          return false;
                                        });
  std::promise<LoginResult> running, queued;
  run({CheckLane::kAccess, "E1001", "a", "192.0.2.1", {}, {}},
      [&](LoginResult r) { running.set_value(r); });
  while (started == 0) std::this_thread::yield();
  run({CheckLane::kAccess, "E1001", "b", "192.0.2.1", {}, {}},
      [&](LoginResult r) { queued.set_value(r); });
  bool answered = false;
  // From the same source, which has a failure counted: it may not push the
  // waiting check out.
  run({CheckLane::kAccess, "E1002", "c", "192.0.2.1", {}, {}}, [&](LoginResult r) {
    EXPECT_EQ(r.verdict, LoginVerdict::kBusy);
    answered = true;
  });
  EXPECT_TRUE(answered);  // on the caller's thread, before check() returned
  release.count_down();
  EXPECT_EQ(running.get_future().get().verdict, LoginVerdict::kRefused);
  EXPECT_EQ(queued.get_future().get().verdict, LoginVerdict::kRefused);
}

}  // namespace
}  // namespace vpnservice
