#include "internal/vpnservice/store/record_bounds.h"

#include <algorithm>
#include <optional>

#include "internal/common/ip_address.h"
#include "internal/vpnservice/store/store_values.h"

namespace vpnservice {

namespace {

// The share of its bound that a prefix's trim frees beyond what the bound
// needs.
constexpr std::int64_t kTrimSlackShare = 16;

}  // namespace

std::vector<RecordKept> writeBoundedRecords(RecordTable& table,
                                            std::span<const AccessRecord* const> records,
                                            const RecordLimits& limits) {
  std::vector<RecordKept> results;
  std::vector<std::optional<std::size_t>> rowOf;  // each record's place among the rows written
  std::vector<std::string> prefixes;              // in the order they first come
  std::vector<std::int64_t> prefixBytes;          // what the batch adds to each
  std::size_t rows = 0;
  for (const AccessRecord* record : records) {
    RecordRow row{recordForStorage(*record, limits), common::sourcePrefix(record->sourceAddress),
                  0};
    row.bytes = clampedSize(storedRecordBytes(row.stored));
    if (vpnproto::Status status = checkRecordFits(row.stored, limits)) {
      results.push_back(std::unexpected(*status));
      rowOf.push_back(std::nullopt);
      continue;
    }
    results.push_back(std::nullopt);  // what became of it, once written
    rowOf.push_back(rows++);
    const auto known = std::find(prefixes.begin(), prefixes.end(), row.prefix);
    if (known == prefixes.end()) {
      prefixes.push_back(row.prefix);
      prefixBytes.push_back(row.bytes);
    } else {
      prefixBytes[static_cast<std::size_t>(known - prefixes.begin())] += row.bytes;
    }
    table.insert(row);
  }
  if (rows == 0) return results;
  // Within its bounds before, a prefix passes them now by at most what the
  // batch adds, which the fewest records of the smallest size cover.
  const std::int64_t smallest = clampedSize(storedRecordBytes(AccessRecord{}));
  const std::int64_t prefixBound = clampedSize(limits.maxBytesPerSource);
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    // No more than what the bound leaves beside the batch, so that the slack
    // never reaches the batch's own records, however large the batch.
    const std::int64_t slack =
        std::clamp(prefixBound - prefixBytes[i], std::int64_t{0}, prefixBound / kTrimSlackShare);
    table.trimPrefix(prefixes[i], prefixBound, slack, (prefixBytes[i] + slack) / smallest + 1);
  }
  for (std::size_t i = 0; i < prefixes.size(); ++i)
    table.trimToTotal(prefixes[i], clampedSize(limits.maxBytesTotal),
                      prefixBytes[i] / smallest + 1);

  const vpnproto::Result<RecordTable::Written> written = table.write();
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!rowOf[i]) continue;
    if (!written) {
      results[i] = std::unexpected(written.error());
    } else if (*rowOf[i] >= written->inserted.size()) {
      results[i] = vpnproto::fail("the record was not stored");
    } else {
      const std::int64_t id = written->inserted[*rowOf[i]];
      const bool deleted =
          std::find(written->deleted.begin(), written->deleted.end(), id) != written->deleted.end();
      if (deleted)
        results[i] = std::nullopt;
      else
        results[i] = id;
    }
  }
  return results;
}

std::vector<RecordKept> failedBatch(std::size_t records, const vpnproto::Error& error) {
  return std::vector<RecordKept>(records, std::unexpected(error));
}

}  // namespace vpnservice
