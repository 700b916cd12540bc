// The records' bounds, kept inside the transaction that adds a record: the
// one algorithm both stores run, each through its own statements.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

// A dialect's statements on the records table, run inside one transaction.
class RecordTable {
 public:
  virtual ~RecordTable() = default;
  // Writes the record (already passed through recordForStorage) with the
  // bytes it counts and returns its id.
  virtual vpnproto::Result<std::int64_t> insert(const AccessRecord& stored, std::int64_t bytes) = 0;
  // Deletes the source's oldest records until its newest fit `bound`.
  virtual vpnproto::Status trimSource(std::string_view source, std::int64_t bound) = 0;
  // What all records count.
  virtual vpnproto::Result<std::int64_t> totalBytes() = 0;
  // Deletes the oldest record of the source that holds most; false when
  // there was none.
  virtual vpnproto::Result<bool> evictFromLargest() = 0;
};

// Adds the record and keeps the bounds: the source's own oldest records go
// until its records fit, then, while all records pass theirs, the oldest
// of the source that holds most. Refuses a record that alone passes a bound.
vpnproto::Result<std::int64_t> addBoundedRecord(RecordTable& table, const AccessRecord& record,
                                                const RecordLimits& limits);

}  // namespace vpnservice
