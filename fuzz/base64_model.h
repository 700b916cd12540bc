// An independent model of the bundle text's Base64 rules: the standard
// alphabet in groups of four; CR and LF skipped wherever they stand; a last
// group of two or three characters closed by its pad characters; nothing but
// CR and LF after them; leftover low bits need not be zero. It shares no code
// with internal/vpnproto/base64, which the fuzz targets judge against it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

inline std::optional<std::string> modelDecodeBase64(std::string_view text) {
  std::string chars;
  for (char c : text) {
    if (c != '\r' && c != '\n') chars += c;
  }
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t firstPad = chars.find('=');
  const std::size_t pads = firstPad == std::string::npos ? 0 : chars.size() - firstPad;
  if (chars.size() % 4 != 0 || pads > 2) return std::nullopt;
  if (chars.find_first_not_of('=', chars.size() - pads) != std::string::npos) return std::nullopt;

  std::string out;
  const std::size_t data = chars.size() - pads;
  unsigned long bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const std::size_t value = alphabet.find(chars[i]);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | value;
    if (i % 4 == 3) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
    }
  }
  if (pads == 1) {  // three characters: 18 bits, two bytes
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  } else if (pads == 2) {  // two characters: 12 bits, one byte
    out += static_cast<char>(bits >> 4);
  }
  return out;
}

}  // namespace fuzz
