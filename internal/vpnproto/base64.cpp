#include "internal/vpnproto/base64.h"

#include <array>

namespace vpnproto {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> kValues = [] {
  std::array<int, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return values;
}();

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned bits = 0;    // the group's sextets, oldest highest
  int held = 0;         // characters of the current group
  int padsNeeded = 0;   // pad characters still due after a short group
  bool padded = false;  // the last group has been closed by its pads
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (padded) return std::nullopt;
    if (c == '=') {
      if (padsNeeded == 0) {
        // Pads close a group of two or three characters, never another.
        if (held < 2) return std::nullopt;
        padsNeeded = 4 - held;
      }
      if (--padsNeeded == 0) padded = true;
      continue;
    }
    if (padsNeeded > 0) return std::nullopt;
    const int value = kValues[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    if (++held == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      held = 0;
    }
  }
  if (padsNeeded > 0) return std::nullopt;
  if (padded) {
    // The low bits left over in a short group are dropped, zero or not.
    if (held == 2) {
      out += static_cast<char>(bits >> 4);
    } else {
      out += static_cast<char>(bits >> 10);
      out += static_cast<char>(bits >> 2);
    }
  } else if (held != 0) {
    return std::nullopt;
  }
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

}  // namespace vpnproto
