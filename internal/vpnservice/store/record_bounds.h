// The records' bounds, kept in the transaction that writes a batch of
// records: the one algorithm both stores run, each through its own
// statements. Records count against their bounds by source prefix
// (common::sourcePrefix: an IPv4 address, an IPv6 /64), and each store keeps
// what every prefix and all records count in tables of totals, in the same
// transaction, so that keeping a bound costs nothing until it is passed.
//
// A prefix that passes its bound loses its own oldest records, and with them
// those of its next oldest that fit in a sixteenth of the bound: a source
// that keeps its share full (an office behind one address, a flood) so
// trims once every few dozen records instead of at each. When all
// records pass theirs, the prefix that is writing loses its own oldest
// records, its new one last: a new record that cannot be kept so is not
// kept, and no prefix ever loses another prefix's records.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

// A record as it is written.
struct RecordRow {
  AccessRecord stored;  // passed through recordForStorage
  std::string prefix;   // common::sourcePrefix of its source address
  std::int64_t bytes;   // storedRecordBytes
};

// A dialect's statements on the records, asked for in order and run, in
// that order and in one transaction, by write(). A statement that deletes
// runs only when its bound is passed.
class RecordTable {
 public:
  virtual ~RecordTable() = default;
  virtual void insert(const RecordRow& row) = 0;
  // When what the prefix holds passes `bound`, deletes its oldest records
  // until it fits, and then those next oldest that fit whole in `slack`. At
  // most `most` records go: the batch and the slack cover no more, so a
  // trim reads only that many of the prefix's oldest, however many it has.
  virtual void trimPrefix(std::string_view prefix, std::int64_t bound, std::int64_t slack,
                          std::int64_t most) = 0;
  // Deletes the prefix's oldest records until all records fit `bound`, or
  // until it holds none (at most `most`, as above).
  virtual void trimToTotal(std::string_view prefix, std::int64_t bound, std::int64_t most) = 0;

  struct Written {
    std::vector<std::int64_t> inserted;  // in the order of insert()
    std::vector<std::int64_t> deleted;
  };
  virtual vpnproto::Result<Written> write() = 0;
};

// Writes the records within the limits; for each, its id, none when its
// prefix's share could not hold it, or why it was not kept (a record that
// alone passes a bound, or the store's error).
std::vector<RecordKept> writeBoundedRecords(RecordTable& table,
                                            std::span<const AccessRecord* const> records,
                                            const RecordLimits& limits);

// The results of a batch that could not be written at all.
std::vector<RecordKept> failedBatch(std::size_t records, const vpnproto::Error& error);

}  // namespace vpnservice
