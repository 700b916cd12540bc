// An independent model of well-formed UTF-8, written from the table of
// well-formed byte sequences in the Unicode standard (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF). The fuzz targets judge the
// program's UTF-8 handling against it, so it deliberately shares no code with
// internal/vpnproto/utf8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz {

// The length of the well-formed sequence at the start of bytes, or 0 when the
// first byte begins none.
inline std::size_t modelSequenceLength(std::string_view bytes) {
  struct Row {
    unsigned char lead_low, lead_high, second_low, second_high;
    std::size_t length;
  };
  // Every continuation byte after the second is 80..BF.
  static constexpr Row kRows[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  if (bytes.empty()) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (const Row& row : kRows) {
    if (at(0) < row.lead_low || at(0) > row.lead_high) continue;
    if (row.length == 1) return 1;
    if (bytes.size() < row.length) return 0;
    if (at(1) < row.second_low || at(1) > row.second_high) return 0;
    for (std::size_t i = 2; i < row.length; ++i) {
      if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    }
    return row.length;
  }
  return 0;
}

// The code point of a well-formed sequence of the given length.
inline char32_t modelCodePoint(std::string_view bytes, std::size_t length) {
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(bytes[0]) & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  return cp;
}

inline bool modelIsControl(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

inline constexpr std::string_view kModelReplacement = "\xEF\xBF\xBD";

// The bytes with each byte outside a well-formed sequence replaced by U+FFFD
// and, when dropControls, every control character left out.
inline std::string modelClean(std::string_view bytes, bool dropControls = false) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = modelSequenceLength(bytes.substr(i));
    if (length == 0) {
      out += kModelReplacement;
      ++i;
      continue;
    }
    if (!(dropControls && modelIsControl(modelCodePoint(bytes.substr(i), length)))) {
      out += bytes.substr(i, length);
    }
    i += length;
  }
  return out;
}

inline bool modelWellFormed(std::string_view bytes) { return modelClean(bytes) == bytes; }

inline bool modelHasControl(std::string_view bytes) {
  return modelClean(bytes, true) != modelClean(bytes);
}

}  // namespace fuzz
