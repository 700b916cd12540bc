// White space as the operator's answers are trimmed of it: the ASCII tab,
// line feed, vertical tab, form feed, carriage return and space, and every
// other character with the Unicode White_Space property. Bytes that are not
// well-formed UTF-8 are never white space.
#pragma once

#include <string_view>

namespace common {

bool isWhiteSpace(char32_t codePoint);

// The text without white space at either end.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace common
