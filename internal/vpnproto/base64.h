// Base64 decoding of the standard alphabet (RFC 4648, section 4), as the
// bundle text is written: CR and LF are skipped wherever they stand, so text
// wrapped into lines is accepted; every other character outside the alphabet
// is an error; the text ends on a whole group, with its pad characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vpnproto {

// The decoded bytes, or nothing when the text breaks a rule.
std::optional<std::string> decodeBase64(std::string_view text);

// The standard Base64 of some bytes, on one line, with pad characters.
std::string encodeBase64(std::string_view bytes);

}  // namespace vpnproto
