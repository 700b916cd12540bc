// RecordBatcher writes records in batches (group commit) without making
// its callers wait. A caller hands over its record and what to do once it
// is stored, and goes on. The first caller that finds no write under way
// writes, in one transaction, its record and every record that has come
// meanwhile (at most `maxBatch`), tells each record's owner its result, and
// goes on writing what has come during that write until nothing waits. So a
// record is never reported before it is stored, waits only for the writes
// ahead of its own, and many records at once cost one transaction; and no
// thread sleeps while another writes its record, which on a busy service
// costs a thread switch per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class RecordBatcher {
 public:
  // Writes a batch in one transaction; one result for each record, in order.
  using Write =
      std::function<std::vector<RecordKept>(std::span<const AccessRecord* const> records)>;
  // Told what became of the record (RecordKept); on the writing thread.
  using Stored = std::function<void(RecordKept)>;

  // At most `maxQueued` records wait behind the write under way.
  RecordBatcher(std::size_t maxBatch, std::size_t maxQueued, Write write);
  RecordBatcher(const RecordBatcher&) = delete;
  RecordBatcher& operator=(const RecordBatcher&) = delete;

  // Queues the record, and writes it and what comes meanwhile when no
  // write is under way. False, with `stored` not called, when `maxQueued`
  // records wait already.
  bool add(AccessRecord record, Stored stored);

  // The records handed over whose write has not ended, the ones being
  // written among them.
  std::size_t waiting();

 private:
  // A record handed over and the owner to tell.
  struct Pending {
    AccessRecord record;
    Stored stored;
  };

  // The next batch out of the queue, counted as being written.
  std::vector<Pending> takeBatch();
  // Tells each owner of the batch its record's result.
  static void report(std::vector<Pending>& batch, std::vector<RecordKept>& results);

  const std::size_t maxBatch_;
  const std::size_t maxQueued_;
  const Write write_;
  std::mutex mutex_;
  std::deque<Pending> queued_;
  std::size_t writing_ = 0;  // records in the write under way; none when no write is
};

}  // namespace vpnservice
