#include "internal/vpnservice/store/record_bounds.h"

#include "internal/vpnservice/store/store_values.h"

namespace vpnservice {

vpnproto::Result<std::int64_t> addBoundedRecord(RecordTable& table, const AccessRecord& record,
                                                const RecordLimits& limits) {
  const AccessRecord stored = recordForStorage(record, limits);
  if (vpnproto::Status status = checkRecordFits(stored, limits)) return std::unexpected(*status);
  const vpnproto::Result<std::int64_t> id =
      table.insert(stored, clampedSize(storedRecordBytes(stored)));
  if (!id) return id;
  if (vpnproto::Status status =
          table.trimSource(stored.sourceAddress, clampedSize(limits.maxBytesPerSource)))
    return std::unexpected(*status);
  for (;;) {
    const vpnproto::Result<std::int64_t> total = table.totalBytes();
    if (!total) return std::unexpected(total.error());
    if (*total <= clampedSize(limits.maxBytesTotal)) return id;
    const vpnproto::Result<bool> evicted = table.evictFromLargest();
    if (!evicted) return std::unexpected(evicted.error());
    if (!*evicted) return vpnproto::fail("the records' byte counts are inconsistent");
  }
}

}  // namespace vpnservice
