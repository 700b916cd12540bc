/*
 * Holds recent access records in memory, limited by age and by number. Adding and reading both
 * clear out expired records under the mutex, so no timer is needed.
 */
#include "internal/vpnservice/access_records.h"

#include <utility>

namespace vpnservice {

AccessRecords::AccessRecords(Clock clock) : clock_(std::move(clock)) {}

void AccessRecords::add(AccessRecord record) {
  // Replaces whatever time the caller set.
  record.Time = clock_();
  std::lock_guard lock(mutex_);
  dropOld(record.Time);
  if (records_.size() >= kMaxRecords) records_.pop_front();
  records_.push_back(std::move(record));
}

std::vector<AccessRecord> AccessRecords::recent() {
  const TimePoint now = clock_();
  std::lock_guard lock(mutex_);
  dropOld(now);
  return {records_.begin(), records_.end()};
}

// Stops at the first record younger than kRetention, so it relies on the oldest being in front.
void AccessRecords::dropOld(TimePoint now) {
  while (!records_.empty() && now - records_.front().Time >= kRetention) records_.pop_front();
}

}  // namespace vpnservice
