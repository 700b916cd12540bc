// Decoding of the bundle text into a Bundle: Base64 first, then the JSON form.
// The cause of a failure is not told: a build without a usable bundle can only
// say that it has none.
#pragma once

#include <optional>
#include <string_view>

#include "internal/vpnproto/records.h"

namespace vpnclient {

// The bundle, or nothing when the text is empty, not Base64, decodes to no
// bytes, or does not hold an acceptable JSON form.
std::optional<vpnproto::Bundle> decodeBundle(std::string_view bundleText);

}  // namespace vpnclient
