// The SQLite store's writes of admissions that other calls make beside
// their own work, in the caller's transaction on the one connection: a
// login check's grant (endCheck), the ends of disabling or removing an
// account, and the sweep (expire). Each takes the next value of the change
// counter for what it writes; SQLite has one writer at a time, so values
// commit in their order. The store's own admission calls are in
// sqlite_admissions.cpp too.
#pragma once

#include <cstdint>
#include <optional>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/store/sqlite_connection.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

// Whether the account is there and enabled now.
vpnproto::Result<bool> sqliteAccountEnabled(SqliteConnection& c, std::string_view empNo);

// Grants or renews the admission; the caller has checked the account.
vpnproto::Result<StoredAdmission> sqliteGrant(SqliteConnection& c, const AdmissionGrant& grant);

// Ends the admissions the ending names; how many.
vpnproto::Result<std::int64_t> sqliteEndAdmissions(SqliteConnection& c,
                                                   const AdmissionEnding& ending);

// Deletes the admissions whose end is not after `now` or after `latestEnd`,
// and notes the newest change deleted.
vpnproto::Status sqliteSweepAdmissions(SqliteConnection& c, WallTime now, WallTime latestEnd);

}  // namespace vpnservice
