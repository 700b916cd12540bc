/*
 * Decodes, writes, repairs and cuts UTF-8. decodeUtf8 judges the one character at the start of its
 * input, and wellFormedUtf8 and cutUtf8 walk through a text by calling it again and again. Both
 * treat a length of 0 as a single stray byte and go on with the next one.
 */
#include "internal/vpnproto/utf8.h"

#include <algorithm>

namespace vpnproto {

Utf8Char decodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};

  std::size_t length;
  char32_t codePoint;
  // The second byte's range is narrowed for the leads that would otherwise
  // admit overlong forms (E0, F0), surrogates (ED) or values past U+10FFFF (F4).
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  // A sequence cut off by the end of the input looks the same to the caller as a malformed one.
  if (bytes.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {};
    // Each further byte adds six bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D.
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return {codePoint, length};
}

// The lead byte takes the top bits and each later byte six more: 0xE9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::string wellFormedUtf8(std::string_view bytes, bool (*drop)(char32_t)) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    // With a drop function, ASCII has to be offered to it too, so this shortcut is skipped.
    if (drop == nullptr) {
      // A run of ASCII is copied at once.
      std::size_t ascii = 0;
      while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
      out.append(bytes.substr(0, ascii));
      bytes.remove_prefix(ascii);
      if (bytes.empty()) break;
    }
    const Utf8Char ch = decodeUtf8(bytes);
    if (ch.length == 0) {
      // The replacement is not passed to drop(). It is three bytes for one, so the result can
      // outgrow the reserved size.
      out += kReplacementCharacter;
      bytes.remove_prefix(1);
      continue;
    }
    if (drop == nullptr || !drop(ch.codePoint)) out.append(bytes.substr(0, ch.length));
    bytes.remove_prefix(ch.length);
  }
  return out;
}

std::string_view cutUtf8(std::string_view bytes, std::size_t maxBytes) {
  if (bytes.size() <= maxBytes) return bytes;
  std::size_t kept = 0;
  while (kept < maxBytes) {
    // Decoding looks past maxBytes, so a character crossing the limit is seen whole. At least 1 is
    // taken, or a stray byte would stall the loop.
    const std::size_t length = std::max<std::size_t>(decodeUtf8(bytes.substr(kept)).length, 1);
    // With "a" and a three-byte character and a limit of 3, kept is 1 and 1 + 3 exceeds 3, so only
    // "a" stays.
    if (kept + length > maxBytes) break;
    kept += length;
  }
  return bytes.substr(0, kept);
}

}  // namespace vpnproto
