// The PostgreSQL store's writes of admissions that other calls make beside
// their own work, as statements added to the caller's pipeline (one
// transaction): a login check's grant (endCheck), the ends of disabling or
// removing an account, and the sweep (expire). The store's own admission
// calls, and the watch that listens for changes, are in
// postgres_admissions.cpp too.
//
// Every writer of admissions first locks the row of the change counter
// (addAdmissionCounterLock), then takes its next value for what it writes:
// values commit in their order, so a reader that has seen value N misses
// nothing by reading what changed after N, and rows of admissions are only
// ever locked by a holder of that lock, so two writers never wait for each
// other in a circle. A writer that also changes an account changes it
// before it takes the lock; none takes the lock and then an account's row.
#pragma once

#include <cstddef>
#include <optional>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/store/postgres_connection.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

void addAdmissionCounterLock(Pipeline& pipeline);

// The grant, made only while the account is enabled; its result holds one
// row when it was made (read by grantedAdmission).
void addAdmissionGrant(Pipeline& pipeline, const AdmissionGrant& grant);
std::optional<StoredAdmission> grantedAdmission(const AdmissionGrant& grant, const Rows& result);

// After a grant that was not made: the record that took kAdmitted is
// refused as disabled, as the SQLite store refuses it.
void addGrantRefusal(Pipeline& pipeline, std::int64_t recordId, const AdmissionGrant& grant);

// The ending; its result's changed() counts the admissions ended.
void addAdmissionEnding(Pipeline& pipeline, const AdmissionEnding& ending);

// Deletes the admissions whose end is not after `now` or after
// `latestEnd`, and notes the newest change deleted.
void addAdmissionSweep(Pipeline& pipeline, WallTime now, WallTime latestEnd);

}  // namespace vpnservice
