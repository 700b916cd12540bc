// The JSON form of the credential bundle: exactly one value, null or an
// object whose keys name the bundle's fields, with only JSON white space
// around it.
#pragma once

#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnproto/records.h"

namespace vpnproto {

Result<Bundle> decodeBundleJson(std::string_view bytes);

}  // namespace vpnproto
