// What the SQLite and the PostgreSQL store share about the values they keep:
// times as microseconds since 1970, outcomes as words, record texts cut to
// their bounds, which admissions an account's end ends and which the
// sweeper takes, and the random challenge key. Both stores keep the same
// values the same way, so the one table of tests holds for both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

std::int64_t toMicros(WallTime time);
WallTime fromMicros(std::int64_t micros);

// Well-formed UTF-8 without NUL, cut at the start of a character so that it
// holds at most maxBytes bytes.
std::string recordText(std::string_view text, std::size_t maxBytes);

// The record as it is stored: every text passed through recordText.
AccessRecord recordForStorage(const AccessRecord& record, const RecordLimits& limits);

// Whether a text can be kept as it is: well-formed UTF-8 without NUL. A key
// that is not (an employee number from the network, say) names nothing.
bool storableText(std::string_view text);

// A byte count as the databases' 64-bit integers hold it: a larger bound
// than they can hold counts as their largest.
std::int64_t clampedSize(std::size_t size);

// Why a record cannot be kept within the limits, or none.
vpnproto::Status checkRecordFits(const AccessRecord& stored, const RecordLimits& limits);

// The early end of every admission of an account disabled or removed,
// whatever its end.
AdmissionEnding disabledAdmissionsOf(std::string_view empNo);

// Admissions that end later than this were granted by a clock since set
// back (expire's `recordsAfter`, with the tolerance already added).
WallTime latestAdmissionEnd(WallTime recordsAfter);

inline constexpr std::size_t kChallengeKeyBytes = 32;
vpnproto::Result<std::string> newChallengeKey();

}  // namespace vpnservice
