#include "internal/common/quoted_text.h"

#include <cstdio>

#include "internal/vpnproto/utf8.h"

namespace common {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Characters beyond ASCII that print nothing visible or change how the text
// around them is shown: spaces other than U+0020, line and paragraph
// separators, format characters (zero-width, bidirectional controls, tags),
// private use and noncharacters. C1 controls are handled with the C0 ones.
constexpr Range kUnprintable[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xE000, 0xF8FF},    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},    {0x110BD, 0x110BD}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool isPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if ((c & 0xFFFE) == 0xFFFE) return false;  // the noncharacters of every plane
  for (const Range& range : kUnprintable) {
    if (c >= range.first && c <= range.last) return false;
  }
  return true;
}

void appendEscape(std::string& out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

void appendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (c < 0x20 || c == 0x7F) {
    appendEscape(out, "\\x%02x", static_cast<unsigned>(c));
  } else if (c < 0x10000) {
    appendEscape(out, "\\u%04x", static_cast<unsigned>(c));
  } else {
    appendEscape(out, "\\U%08x", static_cast<unsigned>(c));
  }
}

}  // namespace

std::string quotedText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const vpnproto::Utf8Char next = vpnproto::decodeUtf8(text);
    if (next.length == 0) {
      appendEscape(out, "\\x%02x", static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = next.codePoint;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrintable(c)) {
      out.append(text.substr(0, next.length));
    } else {
      appendEscaped(out, c);
    }
    text.remove_prefix(next.length);
  }
  out += '"';
  return out;
}

}  // namespace common
