#include "internal/vpnservice/store/record_batcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vpnservice {
namespace {

// A write that holds the first batch until released, and hands out ids in
// the order records come in batches.
class HeldWrite {
 public:
  std::vector<vpnproto::Result<std::int64_t>> operator()(
      std::span<const AccessRecord* const> records, const RecordLimits&) {
    std::unique_lock lock(mutex_);
    if (batches_.empty()) released_.wait(lock, [&] { return released_now_; });
    batches_.push_back(records.size());
    std::vector<vpnproto::Result<std::int64_t>> ids;
    for (const AccessRecord* record : records) {
      if (record->sourceAddress == "refused")
        ids.push_back(vpnproto::fail("refused"));
      else
        ids.push_back(++lastId_);
    }
    return ids;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_now_ = true;
    released_.notify_all();
  }
  std::vector<std::size_t> batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released_now_ = false;
  std::vector<std::size_t> batches_;
  std::int64_t lastId_ = 0;
};

AccessRecord from(std::string source) {
  AccessRecord record;
  record.sourceAddress = std::move(source);
  return record;
}

void waitFor(RecordBatcher& batcher, std::size_t callers) {
  while (batcher.waiting() < callers) std::this_thread::yield();
}

TEST(RecordBatcher, CallersThatWaitMeanwhileShareOneWriteAndEachGetsItsOwnResult) {
  HeldWrite held;
  RecordBatcher batcher(64,
                        [&](auto records, const auto& limits) { return held(records, limits); });
  const RecordLimits limits;
  std::vector<vpnproto::Result<std::int64_t>> results(9, 0);
  std::vector<std::thread> callers;
  callers.emplace_back([&] { results[0] = batcher.add(from("first"), limits); });
  // The first caller writes alone; eight more arrive while it is held.
  waitFor(batcher, 1);
  for (std::size_t i = 1; i < results.size(); ++i)
    callers.emplace_back(
        [&, i] { results[i] = batcher.add(from(i == 4 ? "refused" : "later"), limits); });
  waitFor(batcher, results.size());
  held.release();
  for (std::thread& caller : callers) caller.join();

  EXPECT_EQ(held.batches(), (std::vector<std::size_t>{1, 8}));
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[4], vpnproto::fail("refused"));
  std::set<std::int64_t> ids;
  for (std::size_t i = 1; i < results.size(); ++i)
    if (i != 4 && results[i]) ids.insert(*results[i]);
  EXPECT_EQ(ids, (std::set<std::int64_t>{2, 3, 4, 5, 6, 7, 8}));
}

TEST(RecordBatcher, ABatchHoldsAtMostItsBoundOfRecords) {
  HeldWrite held;
  RecordBatcher batcher(3, [&](auto records, const auto& limits) { return held(records, limits); });
  const RecordLimits limits;
  std::vector<std::thread> callers;
  callers.emplace_back([&] { EXPECT_TRUE(batcher.add(from("first"), limits)); });
  waitFor(batcher, 1);
  for (int i = 0; i < 7; ++i)
    callers.emplace_back([&] { EXPECT_TRUE(batcher.add(from("later"), limits)); });
  waitFor(batcher, 8);
  held.release();
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(held.batches(), (std::vector<std::size_t>{1, 3, 3, 1}));
}

}  // namespace
}  // namespace vpnservice
