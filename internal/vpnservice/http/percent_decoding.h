// Percent-decoding of what requests carry in their query or a form body:
// "%3A" is ':'; in a form, '+' is a space too. A '%' not followed by two
// hex digits makes the text undecodable.
#pragma once

#include <string>
#include <string_view>

namespace vpnservice {

enum class PlusSign { kItself, kSpace };

// Appends the decoded text to `out`; false when an escape is bad.
bool percentDecode(std::string_view text, std::string& out, PlusSign plus = PlusSign::kItself);

}  // namespace vpnservice
