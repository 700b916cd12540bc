// RecordBatcher writes records in batches (group commit). A caller hands
// its record and waits; the first caller that finds no write under way
// writes, in one transaction, its record and every record that has come
// meanwhile (at most `maxBatch`, all with the same limits), then wakes their
// callers with their results. So a caller never waits longer than the write
// before its own and its own, never gets an answer before its record is
// stored, and many callers at once cost one transaction, not one each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class RecordBatcher {
 public:
  // Writes a batch in one transaction; one result for each record, in order.
  using Write = std::function<std::vector<vpnproto::Result<std::int64_t>>(
      std::span<const AccessRecord* const> records, const RecordLimits& limits)>;

  RecordBatcher(std::size_t maxBatch, Write write);
  RecordBatcher(const RecordBatcher&) = delete;
  RecordBatcher& operator=(const RecordBatcher&) = delete;

  vpnproto::Result<std::int64_t> add(const AccessRecord& record, const RecordLimits& limits);

  // The callers waiting, the one writing among them.
  std::size_t waiting();

 private:
  struct Waiter;

  const std::size_t maxBatch_;
  const Write write_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<Waiter*> waiting_;  // the first is writing, or about to
};

}  // namespace vpnservice
