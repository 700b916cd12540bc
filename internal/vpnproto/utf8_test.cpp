#include "internal/vpnproto/utf8.h"

#include <gtest/gtest.h>

namespace vpnproto {
namespace {

struct Case {
  std::string bytes;
  char32_t codePoint;
  std::size_t length;  // 0: the first byte begins no well-formed sequence
};

TEST(Utf8, JudgesSequencesByRfc3629) {
  const Case cases[] = {
      {"A", U'A', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xE2\x80\xA8", 0x2028, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEF\xBF\xBD", 0xFFFD, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC0\x80", 0, 0},          // overlong NUL
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0},      // overlong three-byte form
      {"\xED\xA0\x80", 0, 0},      // surrogate U+D800
      {"\xED\xBF\xBF", 0, 0},      // surrogate U+DFFF
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong four-byte form
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      {"\x80", 0, 0},          // lone continuation byte
      {"\xE2\x80", 0, 0},      // cut off
      {"\xE2\x28\xA1", 0, 0},  // bad continuation
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    const Utf8Char got = decodeUtf8(c.bytes);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    if (c.length != 0) {
      EXPECT_EQ(got.codePoint, c.codePoint) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Utf8, AppendRoundTripsEveryScalarValueLength) {
  for (char32_t c : {U'\0', U'A', char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFD},
                     char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string out;
    appendUtf8(out, c);
    const Utf8Char back = decodeUtf8(out);
    EXPECT_EQ(back.codePoint, c);
    EXPECT_EQ(back.length, out.size());
  }
}

TEST(Utf8, AppendWritesSurrogatesInTheirThreeByteForm) {
  std::string out;
  appendUtf8(out, 0xD800);
  EXPECT_EQ(out, "\xED\xA0\x80");
  EXPECT_EQ(decodeUtf8(out).length, 0u);
}

TEST(Utf8, CutKeepsWholeCharactersWithinTheLimit) {
  struct Case {
    std::string_view bytes;
    std::size_t max;
    std::string_view kept;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"a\xE5\xBC\xA0", 3, "a"},  // 张 needs three bytes
      {"a\xE5\xBC\xA0", 4, "a\xE5\xBC\xA0"},
      {"\xF0\x9F\x98\x80x", 3, ""},     // an emoji is not split
      {"\xFF\xFE\xFD", 2, "\xFF\xFE"},  // stray bytes count one by one
      {"\xE5\xBC", 1, "\xE5"},          // a cut-off sequence too
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cutUtf8(c.bytes, c.max), c.kept) << c.max;
}

}  // namespace
}  // namespace vpnproto
