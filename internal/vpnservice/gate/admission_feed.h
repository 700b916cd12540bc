// AdmissionChange is one change of the live admissions, as the gate
// applies it to the kernel's sets (admission_set.h).
#pragma once

#include <variant>

#include "internal/common/ip_address.h"
#include "internal/vpnservice/admission.h"

namespace vpnservice {

// The address is no longer admitted (its admission was ended early, or it
// ran out).
struct AdmissionEnded {
  common::IpAddress address;
  friend bool operator==(const AdmissionEnded&, const AdmissionEnded&) = default;
};

// What a change leaves one address with: an admission (granted, or renewed
// with a new end or employee), or none. Changes are given in the order they
// were made, so the last change of an address is what it now has; giving an
// address's present state again is harmless.
using AdmissionChange = std::variant<Admission, AdmissionEnded>;

}  // namespace vpnservice
