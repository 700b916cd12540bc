// The records page's two views of the access records, as JSON texts:
//
//   guestView: what anyone may see of the last hour. Counts by outcome and by
//   hour, and each record with its source address cut to its network, the
//   host and user names cut to their first character, the system and
//   architecture; nothing else of the device, no employee number, no reason.
//
//   ownView: what a signed-in employee sees: every field of the records that
//   name their employee number, failed attempts included.
//
// Each view checks for itself what it lets through: ownView drops a record of
// another number even when the caller hands one over, so a query that
// returns too much still shows no more. Records appear newest first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnservice/store/store.h"

namespace vpnservice {

// The network an address belongs to as guests see it: common::networkPrefix
// ("192.0.2.0/24", "2001:db8:1::/48"; an IPv4 address mapped into IPv6
// counts as IPv4), and "?" for anything that is not an address.
std::string maskAddress(std::string_view address);

// The first character of a text: one whole UTF-8 character, or U+FFFD when
// the text starts with a byte that begins none; empty for an empty text.
std::string firstCharacter(std::string_view text);

// A time as UTC text to the second: "2026-12-16T22:08:05Z".
std::string utcText(WallTime time);

// The guest summary of the records from `since` to `now`:
//   {"since":TIME,"until":TIME,
//    "counts":{"total":N,"admitted":N,"refused":N,"throttled":N,"none":N},
//    "hours":[{"hour":TIME,"total":N,"admitted":N,...}, ...],   oldest first,
//                                          each whole UTC hour of the span
//    "records":[{"time":TIME,"network":"192.0.2.0/24","outcome":NAME,
//                "device":{"os":..,"arch":..,"hostname":"w","username":"a"}}, ...]}
// Records outside the span are left out. The counts take in every record;
// "records" holds only the newest `maxRecords`, and each text of a record
// is cut so that its JSON form (escapes included) fits in `maxFieldBytes`.
struct GuestViewBounds {
  std::size_t maxRecords = 500;
  std::size_t maxFieldBytes = 64;
};
std::string guestView(const std::vector<AccessRecord>& records, WallTime since, WallTime now,
                      GuestViewBounds bounds = {});

// The longest start of the text, cut on a character boundary, whose JSON
// string form (without its quotes) takes at most maxBytes.
std::string_view cutForJson(std::string_view text, std::size_t maxBytes);

// Outcomes are named by the words the store keeps them by (store_values.h):
// "admitted", "refused", "throttled", and "none" for no login.
//
// The employee's own records from `since` to `now`:
//   {"emp_no":..,"name":..,"department":..,"since":TIME,"until":TIME,
//    "records":[{"id":N,"time":TIME,"address":"192.0.2.7","outcome":NAME,
//                "reason":..,"emp_no":..,"device":{all eight members}}, ...]}
std::string ownView(const StoredAccount& account, const std::vector<AccessRecord>& records,
                    WallTime since, WallTime now);

}  // namespace vpnservice
