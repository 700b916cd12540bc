// Case-insensitive comparison of texts by Unicode simple case folding: two
// characters are equal when they fold to the same character, so every member
// of one simple fold set equals every other ("K", "k" and U+212A KELVIN SIGN;
// "S", "s" and U+017F LATIN SMALL LETTER LONG S). ASCII letters therefore
// compare without case. The table comes from Unicode's CaseFolding.txt
// (statuses C and S) through tools/gen_case_fold.py.
#pragma once

#include <string_view>

namespace vpnproto {

// The simple case folding of one code point; itself when it has none.
char32_t simpleFold(char32_t codePoint);

// True when both texts have the same characters after simple case folding.
// Bytes that are not well-formed UTF-8 compare only with the same byte.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace vpnproto
