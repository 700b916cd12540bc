#include "internal/vpnproto/case_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "internal/vpnproto/utf8.h"

namespace vpnproto {

namespace {

struct FoldRange {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t stride;
  std::int32_t delta;
};

constexpr FoldRange kFoldRanges[] = {
#include "internal/vpnproto/case_fold_table.inc"
};

// The next character of a text: its folded code point, or for a byte that
// begins no well-formed sequence, a value no code point has, so that such a
// byte matches only itself.
char32_t nextFolded(std::string_view& text) {
  const Utf8Char ch = decodeUtf8(text);
  if (ch.length == 0) {
    const auto byte = static_cast<unsigned char>(text.front());
    text.remove_prefix(1);
    return 0x110000 + byte;
  }
  text.remove_prefix(ch.length);
  return simpleFold(ch.codePoint);
}

}  // namespace

char32_t simpleFold(char32_t codePoint) {
  const auto after =
      std::upper_bound(std::begin(kFoldRanges), std::end(kFoldRanges), codePoint,
                       [](char32_t c, const FoldRange& range) { return c < range.first; });
  if (after == std::begin(kFoldRanges)) return codePoint;
  const FoldRange& range = *std::prev(after);
  if (codePoint > range.last || (codePoint - range.first) % range.stride != 0) {
    return codePoint;
  }
  return static_cast<char32_t>(static_cast<std::int32_t>(codePoint) + range.delta);
}

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    if (nextFolded(a) != nextFolded(b)) return false;
  }
  return a.empty() && b.empty();
}

}  // namespace vpnproto
