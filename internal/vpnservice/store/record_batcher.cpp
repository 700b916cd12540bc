#include "internal/vpnservice/store/record_batcher.h"

#include <tuple>

namespace vpnservice {

namespace {

bool sameLimits(const RecordLimits& a, const RecordLimits& b) {
  return std::tie(a.maxFieldBytes, a.maxBytesPerSource, a.maxBytesTotal) ==
         std::tie(b.maxFieldBytes, b.maxBytesPerSource, b.maxBytesTotal);
}

}  // namespace

struct RecordBatcher::Waiter {
  const AccessRecord& record;
  const RecordLimits& limits;
  bool done = false;
  vpnproto::Result<std::int64_t> result = 0;
};

RecordBatcher::RecordBatcher(std::size_t maxBatch, Write write)
    : maxBatch_(maxBatch == 0 ? 1 : maxBatch), write_(std::move(write)) {}

vpnproto::Result<std::int64_t> RecordBatcher::add(const AccessRecord& record,
                                                  const RecordLimits& limits) {
  Waiter self{record, limits};
  std::unique_lock lock(mutex_);
  waiting_.push_back(&self);
  done_.wait(lock, [&] { return self.done || waiting_.front() == &self; });
  if (self.done) return self.result;

  // This caller writes: its own record and those waiting behind it.
  std::vector<const AccessRecord*> batch;
  for (Waiter* waiter : waiting_) {
    if (batch.size() == maxBatch_ || !sameLimits(waiter->limits, limits)) break;
    batch.push_back(&waiter->record);
  }
  lock.unlock();
  std::vector<vpnproto::Result<std::int64_t>> results = write_(batch, limits);
  lock.lock();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Waiter* waiter = waiting_.front();
    waiting_.pop_front();
    waiter->result =
        i < results.size() ? std::move(results[i]) : vpnproto::fail("the record was not stored");
    waiter->done = true;
  }
  // Wakes the writers of this batch and the first of the next, if any.
  done_.notify_all();
  return self.result;
}

std::size_t RecordBatcher::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace vpnservice
