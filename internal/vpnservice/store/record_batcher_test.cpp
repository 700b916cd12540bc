#include "internal/vpnservice/store/record_batcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vpnservice {
namespace {

// A write that holds the first batch until released, and hands out ids in
// the order records come in batches.
class HeldWrite {
 public:
  std::vector<RecordKept> operator()(std::span<const AccessRecord* const> records) {
    std::unique_lock lock(mutex_);
    if (batches_.empty()) released_.wait(lock, [&] { return released_now_; });
    batches_.push_back(records.size());
    std::vector<RecordKept> ids;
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

// What each record's owner was told, by record.
class Reports {
 public:
  RecordBatcher::Stored to(std::string name) {
    return [this, name](RecordKept id) {
      std::lock_guard lock(mutex_);
      results_.emplace(name, std::move(id));
    };
  }
  std::map<std::string, RecordKept> results() {
    std::lock_guard lock(mutex_);
    return results_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, RecordKept> results_;
};

void waitFor(RecordBatcher& batcher, std::size_t records) {
  while (batcher.waiting() < records) std::this_thread::yield();
}

// A batcher whose first record's caller, on a thread of its own, is held
// in the write of that record until released.
struct HeldBatcher {
  HeldBatcher(std::size_t maxBatch, std::size_t maxQueued)
      : batcher(maxBatch, maxQueued, [this](auto records) { return write(records); }),
        writer([this] { EXPECT_TRUE(batcher.add(from("first"), reports.to("first"))); }) {
    waitFor(batcher, 1);
  }
  // Ends the held write; back once the writer has written all that came.
  void release() {
    write.release();
    writer.join();
  }

  HeldWrite write;
  Reports reports;
  RecordBatcher batcher;
  std::thread writer;
};

TEST(RecordBatcher, RecordsThatComeDuringAWriteShareTheNextAndEachOwnerHearsItsOwnResult) {
  HeldBatcher held(64, 64);
  // Eight more are handed over during the first write; their callers go on
  // at once.
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "later " + std::to_string(i);
    EXPECT_TRUE(held.batcher.add(from(i == 4 ? "refused" : name), held.reports.to(name)));
  }
  EXPECT_EQ(held.batcher.waiting(), 9u);
  EXPECT_TRUE(held.reports.results().empty());  // nothing is told before its write
  held.release();

  EXPECT_EQ(held.write.batches(), (std::vector<std::size_t>{1, 8}));
  std::map<std::string, RecordKept> expected{{"first", 1}, {"later 4", vpnproto::fail("refused")}};
  for (int i = 1; i <= 8; ++i)
    if (i != 4) expected.emplace("later " + std::to_string(i), 1 + i - (i > 4));
  EXPECT_EQ(held.reports.results(), expected);
  EXPECT_EQ(held.batcher.waiting(), 0u);
}

TEST(RecordBatcher, ABatchHoldsAtMostItsBoundOfRecords) {
  HeldBatcher held(3, 64);
  for (int i = 0; i < 7; ++i) held.batcher.add(from("later"), held.reports.to(std::to_string(i)));
  held.release();
  EXPECT_EQ(held.write.batches(), (std::vector<std::size_t>{1, 3, 3, 1}));
  EXPECT_EQ(held.reports.results().size(), 8u);
}

TEST(RecordBatcher, ARecordThatFindsTheQueueFullIsRefusedAtOnceAndNeverWritten) {
  HeldBatcher held(64, 2);
  EXPECT_TRUE(held.batcher.add(from("second"), held.reports.to("second")));
  EXPECT_TRUE(held.batcher.add(from("third"), held.reports.to("third")));
  EXPECT_FALSE(held.batcher.add(from("fourth"), held.reports.to("fourth")));
  held.release();
  EXPECT_EQ(held.write.batches(), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(held.reports.results(),
            (std::map<std::string, RecordKept>{{"first", 1}, {"second", 2}, {"third", 3}}));
}

}  // namespace
}  // namespace vpnservice
