#include "internal/common/utf16_text.h"

#include "internal/vpnproto/utf8.h"

namespace common {

namespace {
bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
}  // namespace

void Utf16Decoder::decode(std::wstring_view units, std::string& out) {
  for (wchar_t wide : units) {
    const char32_t unit = static_cast<char32_t>(wide) & 0xFFFF;
    if (pendingHigh_ != 0) {
      const char32_t high = pendingHigh_;
      pendingHigh_ = 0;
      if (isLowSurrogate(unit)) {
        vpnproto::appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      vpnproto::appendUtf8(out, high);
    }
    if (isHighSurrogate(unit)) {
      pendingHigh_ = static_cast<char16_t>(unit);
      continue;
    }
    vpnproto::appendUtf8(out, unit);
  }
}

void Utf16Decoder::finish(std::string& out) {
  if (pendingHigh_ != 0) vpnproto::appendUtf8(out, pendingHigh_);
  pendingHigh_ = 0;
}

std::string utf8FromUtf16(std::wstring_view units) {
  std::string out;
  Utf16Decoder decoder;
  decoder.decode(units, out);
  decoder.finish(out);
  return out;
}

std::wstring utf16FromUtf8(std::string_view text) {
  std::wstring units;
  while (!text.empty()) {
    const vpnproto::Utf8Char next = vpnproto::decodeUtf8(text);
    const char32_t code = next.length == 0 ? 0xFFFD : next.codePoint;
    text.remove_prefix(next.length == 0 ? 1 : next.length);
    if (code >= 0x10000) {
      units += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      units += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      units += static_cast<wchar_t>(code);
    }
  }
  return units;
}

}  // namespace common
