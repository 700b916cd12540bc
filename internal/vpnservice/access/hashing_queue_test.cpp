#include "internal/vpnservice/access/hashing_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace vpnservice {
namespace {

// Small enough to fill by hand: the page may have 1 running and 1 waiting, so 2 entered in all.
// `loginTurnsPerSignIn` keeps its default.
LoginSettings twoThreads() {
  LoginSettings settings;
  settings.hashThreads = 2;
  settings.hashQueue = 2;
  settings.pageHashQueue = 1;
  settings.pageHashThreads = 1;
  settings.maxChecksPerSource = 2;
  settings.maxChecksPerEmployee = 2;
  return settings;
}

// Jobs that hold their thread until released, and note what became of them.
class Jobs {
 public:
  HashingQueue::Job blocking(std::string name) {
    return [this, name](bool run) {
      // Noted before waiting, so awaitRunning() sees the job while it still holds its thread. A
      // refused job must not wait, as it is called on the posting thread.
      note(name + (run ? " ran" : " refused"));
      if (run) release_.wait();
    };
  }
  HashingQueue::Job quick(std::string name) {
    return [this, name](bool run) { note(name + (run ? " ran" : " refused")); };
  }
  // Counts jobs started since the beginning, finished ones included, not those running at this
  // moment.
  void awaitRunning(std::size_t count) {
    while (ranCount() < count) std::this_thread::yield();
  }
  // At most once per Jobs: the latch starts at 1 and does not close again, so blocking jobs that
  // start later pass straight through.
  void release() { release_.count_down(); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(what));
  }
  std::size_t ranCount() {
    std::lock_guard lock(mutex_);
    std::size_t ran = 0;
    for (const std::string& what : seen_) ran += what.ends_with(" ran");
    return ran;
  }
  std::latch release_{1};
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

CheckTicket access(std::string source, std::string empNo, bool suspect = false) {
  return {CheckLane::kAccess, std::move(source), std::move(empNo), suspect};
}
CheckTicket page(std::string source, std::string empNo) {
  return {CheckLane::kPage, std::move(source), std::move(empNo), false};
}

TEST(HashingQueue, PageSignInsNeverTakeTheLoginsShare) {
  Jobs jobs;
  {
    HashingQueue queue(twoThreads());
    // One sign-in hashing, one waiting: the page's whole share.
    ASSERT_EQ(queue.tryPost(page("192.0.2.1", "E1"), jobs.blocking("p1")), QueueVerdict::kQueued);
    jobs.awaitRunning(1);
    ASSERT_EQ(queue.tryPost(page("192.0.2.2", "E2"), jobs.blocking("p2")), QueueVerdict::kQueued);
    EXPECT_EQ(queue.tryPost(page("192.0.2.3", "E3"), jobs.quick("p3")), QueueVerdict::kFull);
    // The second thread stays the logins'.
    ASSERT_EQ(queue.tryPost(access("192.0.2.4", "E4"), jobs.blocking("a1")), QueueVerdict::kQueued);
    jobs.awaitRunning(2);
    EXPECT_EQ(jobs.seen(), (std::vector<std::string>{"p1 ran", "a1 ran"}));
    jobs.release();
  }
  EXPECT_EQ(jobs.seen().size(), 3u);  // p2 ran once the first sign-in ended
}

TEST(HashingQueue, SignInsTakeATurnAfterThreeLoginsWhileBothWait) {
  Jobs jobs;
  LoginSettings settings = twoThreads();
  settings.hashThreads = 1;
  settings.hashQueue = 4;
  settings.pageHashQueue = 2;
  {
    HashingQueue queue(settings);
    ASSERT_EQ(queue.tryPost(access("192.0.2.1", "E0"), jobs.blocking("a0")), QueueVerdict::kQueued);
    jobs.awaitRunning(1);
    for (const char* name : {"p1", "p2"}) {
      ASSERT_EQ(queue.tryPost(page("192.0.2.2", name), jobs.quick(name)), QueueVerdict::kQueued);
    }
    for (const char* name : {"a1", "a2", "a3", "a4"}) {
      ASSERT_EQ(queue.tryPost(access("192.0.2.3", name), jobs.quick(name)), QueueVerdict::kQueued);
    }
    jobs.release();
  }
  EXPECT_EQ(jobs.seen(), (std::vector<std::string>{"a0 ran", "a1 ran", "a2 ran", "a3 ran", "p1 ran",
                                                   "a4 ran", "p2 ran"}));
}

TEST(HashingQueue, LimitsChecksEnteredPerSourcePerNumberAndForThePage) {
  HashingQueue queue(twoThreads());
  EXPECT_EQ(queue.enter(access("192.0.2.1", "E1")), QueueVerdict::kQueued);
  EXPECT_EQ(queue.enter(access("192.0.2.1", "E2")), QueueVerdict::kQueued);
  EXPECT_EQ(queue.enter(access("192.0.2.1", "E3")), QueueVerdict::kOverShare);  // the source's
  EXPECT_EQ(queue.enter(access("192.0.2.2", "E1")), QueueVerdict::kQueued);
  EXPECT_EQ(queue.enter(access("192.0.2.3", "E1")), QueueVerdict::kOverShare);  // the number's
  // The page's sign-ins: its queue and thread, two in all.
  EXPECT_EQ(queue.enter(page("192.0.2.4", "E4")), QueueVerdict::kQueued);
  EXPECT_EQ(queue.enter(page("192.0.2.5", "E5")), QueueVerdict::kQueued);
  EXPECT_EQ(queue.enter(page("192.0.2.6", "E6")), QueueVerdict::kOverShare);
  EXPECT_EQ(queue.enter(access("192.0.2.6", "E6")), QueueVerdict::kQueued);
  // Once they leave, the source, the number and the page have their share again.
  queue.leave(access("192.0.2.1", "E1"));
  EXPECT_EQ(queue.enter(access("192.0.2.1", "E3")), QueueVerdict::kQueued);
  queue.leave(page("192.0.2.4", "E4"));
  EXPECT_EQ(queue.enter(page("192.0.2.7", "E7")), QueueVerdict::kQueued);
}

TEST(HashingQueue, CleanChecksGoFirstAndPushOutTheNewestSuspectOne) {
  Jobs jobs;
  LoginSettings settings = twoThreads();
  settings.hashThreads = 1;
  settings.hashQueue = 3;
  {
    HashingQueue queue(settings);
    ASSERT_EQ(queue.tryPost(access("192.0.2.1", "E1"), jobs.blocking("running")),
              QueueVerdict::kQueued);
    jobs.awaitRunning(1);
    ASSERT_EQ(queue.tryPost(access("192.0.2.2", "E2", true), jobs.quick("s1")),
              QueueVerdict::kQueued);
    ASSERT_EQ(queue.tryPost(access("192.0.2.3", "E3", true), jobs.quick("s2")),
              QueueVerdict::kQueued);
    ASSERT_EQ(queue.tryPost(access("192.0.2.4", "E4"), jobs.quick("c1")), QueueVerdict::kQueued);
    // Full: a suspect check is refused, a clean one takes the newest
    // suspect one's place.
    EXPECT_EQ(queue.tryPost(access("192.0.2.5", "E5", true), jobs.quick("s3")),
              QueueVerdict::kFull);
    ASSERT_EQ(queue.tryPost(access("192.0.2.6", "E6"), jobs.quick("c2")), QueueVerdict::kQueued);
    EXPECT_EQ(queue.tryPost(access("192.0.2.7", "E7"), jobs.quick("c3")), QueueVerdict::kQueued);
    EXPECT_EQ(queue.tryPost(access("192.0.2.8", "E8"), jobs.quick("c4")), QueueVerdict::kFull);
    jobs.release();
  }
  EXPECT_EQ(jobs.seen(), (std::vector<std::string>{"running ran", "s2 refused", "s1 refused",
                                                   "c1 ran", "c2 ran", "c3 ran"}));
}

}  // namespace
}  // namespace vpnservice
