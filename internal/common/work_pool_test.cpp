#include "internal/common/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(WorkPool, RunsJobsOnItsOwnThreadsAndRefusesPastItsQueue) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran = 0;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  {
    WorkPool pool(2, 3);
    auto job = [&] {
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      released.wait();
      ++ran;
    };
    // Two jobs hold the threads; three wait in the queue; the sixth is refused.
    std::promise<void> bothRunning;
    std::atomic<int> started = 0;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(pool.tryPost([&] {
        if (++started == 2) bothRunning.set_value();
        job();
      }));
    }
    ASSERT_EQ(bothRunning.get_future().wait_for(10s), std::future_status::ready);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.tryPost(job));
    EXPECT_FALSE(pool.tryPost(job));
    release.set_value();
  }  // the pool ends once its queued jobs have run
  EXPECT_EQ(ran, 5);
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(WorkPool, StopFinishesWhatIsQueuedAndRefusesWhatComesAfter) {
  std::atomic<int> ran = 0;
  WorkPool pool(1, 8);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.tryPost([&] { ++ran; }));
  pool.stop();
  EXPECT_EQ(ran, 4);
  EXPECT_FALSE(pool.tryPost([&] { ++ran; }));
  pool.stop();  // again: nothing more to do
  EXPECT_EQ(ran, 4);
}

}  // namespace
}  // namespace common
