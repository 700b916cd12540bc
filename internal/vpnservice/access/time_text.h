// Times as the service writes them outside its log: for machines in UTC,
// for people in the service's local time with its offset from UTC at that
// moment (the zone of the process: TZ, or the system's), so that a reader
// anywhere knows the moment.
#pragma once

#include <chrono>
#include <string>

#include "internal/vpnservice/clock.h"

namespace vpnservice {

// "2027-01-15T08:00:00Z", to the second below.
std::string utcTimeText(WallTime time);

// "2027-01-15 16:00:00 UTC+08:00", to the second below.
std::string localTimeText(WallTime time);

// The same for a given offset from UTC: what localTimeText writes once it
// knows the zone's offset then.
std::string timeTextWithOffset(WallTime time, std::chrono::seconds offset);

}  // namespace vpnservice
