// An admission: one source address let in, on an employee's successful
// login, until a wall-clock end. The exact address counts (an IPv6 address
// too, not its /64): everyone behind it is let in, so an enforcement point
// belongs where it sees the employees' own addresses. Ends are wall-clock
// times because instances and the gate compare them across machines.
#pragma once

#include <string>

#include "internal/common/ip_address.h"
#include "internal/vpnservice/clock.h"

namespace vpnservice {

struct Admission {
  common::IpAddress address;
  std::string empNo;  // the employee whose login admitted it
  WallTime end;
  friend bool operator==(const Admission&, const Admission&) = default;
};

}  // namespace vpnservice
