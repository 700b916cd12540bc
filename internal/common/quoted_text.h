// quotedText writes a text between double quotes so that it can stand inside
// a one-line message whatever it holds: a backslash goes before every double
// quote and backslash, and every character that cannot be printed becomes an
// escape sequence (\n, \t, \x1b, \u200b, \U000e0001 and the like). A byte that
// is not part of well-formed UTF-8 becomes \x and its two hex digits, so the
// result is always printable, well-formed UTF-8 on one line.
#pragma once

#include <string>
#include <string_view>

namespace common {

std::string quotedText(std::string_view text);

}  // namespace common
