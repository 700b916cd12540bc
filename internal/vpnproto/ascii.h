// The ASCII character classes that the protocol's texts are parsed by (JSON,
// URLs, HTTP header lines), in one place so that every parser judges a digit
// or a blank the same way. Bytes beyond ASCII belong to no class here.
#pragma once

#include <string_view>

namespace vpnproto {

constexpr bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr bool isAsciiAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isHexDigit(unsigned char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hex digit, or -1 for any other byte.
constexpr int hexValue(unsigned char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Space and horizontal tab: the blanks that may stand around an HTTP header
// value and at the end of one.
constexpr bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// The text without blanks at either end.
constexpr std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace vpnproto
