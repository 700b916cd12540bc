// gunzipBody decodes a request body sent with "Content-Encoding: gzip",
// stopping as soon as the decoded bytes pass the limit, so that a small body
// that decodes to gigabytes costs no more than the limit. The decoded body
// may hold a password: its storage is taken once and wiped on failure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vpnservice {

enum class GzipOutcome { kDecoded, kTooLarge, kMalformed };

GzipOutcome gunzipBody(std::string_view compressed, std::size_t limit, std::string& decoded);

}  // namespace vpnservice
