#include "internal/vpnservice/store/record_batcher.h"

#include <algorithm>
#include <iterator>

namespace vpnservice {

RecordBatcher::RecordBatcher(std::size_t maxBatch, std::size_t maxQueued, Write write)
    : maxBatch_(std::max<std::size_t>(maxBatch, 1)),
      maxQueued_(std::max<std::size_t>(maxQueued, 1)),
      write_(std::move(write)) {}

// Called with mutex_ held. With maxBatch_ 3 and 7 queued, successive calls take 3, 3, 1 and 0.
std::vector<RecordBatcher::Pending> RecordBatcher::takeBatch() {
  const auto end =
      queued_.begin() + static_cast<std::ptrdiff_t>(std::min(queued_.size(), maxBatch_));
  std::vector<Pending> batch(std::make_move_iterator(queued_.begin()),
                             std::make_move_iterator(end));
  queued_.erase(queued_.begin(), end);
  writing_ = batch.size();
  return batch;
}

void RecordBatcher::report(std::vector<Pending>& batch, std::vector<RecordKept>& results) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch[i].stored(i < results.size() ? std::move(results[i])
                                       : vpnproto::fail("the record was not stored"));
  }
}

bool RecordBatcher::add(AccessRecord record, Stored stored) {
  std::unique_lock lock(mutex_);
  if (queued_.size() >= maxQueued_) return false;
  queued_.push_back({std::move(record), std::move(stored)});
  if (writing_ > 0) return true;

  // This caller writes: its own record and those that come meanwhile.
  std::vector<Pending> batch = takeBatch();
  for (;;) {
    lock.unlock();
    std::vector<const AccessRecord*> records;
    records.reserve(batch.size());
    for (const Pending& pending : batch) records.push_back(&pending.record);
    std::vector<RecordKept> results = write_(records);

    lock.lock();
    std::vector<Pending> next = takeBatch();
    lock.unlock();
    // An owner told may end what owns this batcher, so the last report is
    // the last thing done here.
    report(batch, results);
    if (next.empty()) return true;
    batch = std::move(next);
    lock.lock();
  }
}

std::size_t RecordBatcher::waiting() {
  std::lock_guard lock(mutex_);
  return queued_.size() + writing_;
}

}  // namespace vpnservice
