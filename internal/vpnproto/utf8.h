// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing
// above U+10FFFF. Everything that judges or repairs UTF-8 in the program goes
// through these functions, so one rule decides what is well-formed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vpnproto {

// The character at the start of some bytes. length is 0 when the first byte
// does not begin a well-formed sequence (or there are no bytes); that byte is
// then to be taken alone, and the bytes after it judged afresh.
struct Utf8Char {
  char32_t codePoint = 0;
  std::size_t length = 0;
};

Utf8Char decodeUtf8(std::string_view bytes);

// Appends the UTF-8 form of a code point. Surrogates are written in their
// three-byte form, which is not well-formed; callers that need well-formed
// text pass none.
void appendUtf8(std::string& out, char32_t codePoint);

// A copy of some bytes as well-formed UTF-8: each byte that is not part of a
// well-formed sequence becomes U+FFFD, and the characters for which drop()
// holds are left out.
std::string wellFormedUtf8(std::string_view bytes, bool (*drop)(char32_t) = nullptr);

// The longest start of some bytes that is at most maxBytes long and does not
// end inside a well-formed sequence. A byte that begins no well-formed
// sequence counts as a character of its own.
std::string_view cutUtf8(std::string_view bytes, std::size_t maxBytes);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace vpnproto
