// The bundle text: the Base64 of the credential bundle's JSON form, set when
// the program is built (empty when the build supplies none).
#pragma once

#include <string_view>

namespace vpnclient {

std::string_view bundleText();

}  // namespace vpnclient
