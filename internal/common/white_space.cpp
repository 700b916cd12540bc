#include "internal/common/white_space.h"

#include "internal/vpnproto/utf8.h"

namespace common {

// The White_Space property of Unicode's PropList.txt; it has not changed
// since Unicode 6.3.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trimWhiteSpace(std::string_view text) {
  // One pass from the front, so that each byte is judged as part of the
  // character it belongs to, exactly as a reader of the text would.
  std::size_t first = text.size();
  std::size_t last = 0;  // one past the last byte that is not white space
  std::size_t at = 0;
  while (at < text.size()) {
    const vpnproto::Utf8Char ch = vpnproto::decodeUtf8(text.substr(at));
    const std::size_t length = ch.length == 0 ? 1 : ch.length;
    if (ch.length == 0 || !isWhiteSpace(ch.codePoint)) {
      if (first == text.size()) first = at;
      last = at + length;
    }
    at += length;
  }
  if (first == text.size()) return text.substr(0, 0);
  return text.substr(first, last - first);
}

}  // namespace common
