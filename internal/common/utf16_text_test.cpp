#include "internal/common/utf16_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

std::wstring units(std::initializer_list<unsigned> values) {
  std::wstring text;
  for (unsigned value : values) text += static_cast<wchar_t>(value);
  return text;
}

struct Utf16Case {
  const char* name;
  std::wstring units;
  std::string utf8;
};

TEST(Utf8FromUtf16, ConvertsPairsAndKeepsUnpairedSurrogates) {
  const std::vector<Utf16Case> cases = {
      {"ASCII", units({'a', 'b'}), "ab"},
      {"Chinese", units({0x5BC6, 0x7801}), "\xe5\xaf\x86\xe7\xa0\x81"},
      {"surrogate pair", units({0xD83D, 0xDE00}), "\xf0\x9f\x98\x80"},
      {"high surrogate alone at the end", units({'a', 0xD83D}), "a\xed\xa0\xbd"},
      {"high surrogate before a letter", units({0xD83D, 'a'}),
       "\xed\xa0\xbd"
       "a"},
      {"low surrogate alone", units({0xDE00, 'a'}),
       "\xed\xb8\x80"
       "a"},
      {"two high surrogates then a low one", units({0xD83D, 0xD83D, 0xDE00}),
       "\xed\xa0\xbd\xf0\x9f\x98\x80"},
      {"NUL unit", units({'a', 0, 'b'}), std::string("a\0b", 3)},
  };
  for (const Utf16Case& c : cases) EXPECT_EQ(utf8FromUtf16(c.units), c.utf8) << c.name;
}

TEST(Utf16FromUtf8, ConvertsCharactersAndReplacesEachMalformedByte) {
  const std::vector<Utf16Case> cases = {
      {"empty", units({}), ""},
      {"ASCII", units({'a', 'b'}), "ab"},
      {"Chinese", units({0x5BC6, 0x7801}), "\xe5\xaf\x86\xe7\xa0\x81"},
      {"beyond the BMP", units({0xD83D, 0xDE00}), "\xf0\x9f\x98\x80"},
      {"a lone continuation byte", units({'a', 0xFFFD, 'b'}),
       "a\x80"
       "b"},
      {"a surrogate's three-byte form", units({0xFFFD, 0xFFFD, 0xFFFD}), "\xed\xa0\xbd"},
      {"a cut sequence", units({0xFFFD, 0xFFFD}), "\xe5\xaf"},
  };
  for (const Utf16Case& c : cases) EXPECT_EQ(utf16FromUtf8(c.utf8), c.units) << c.name;
}

TEST(Utf16Decoder, JoinsASurrogatePairSplitAcrossPieces) {
  Utf16Decoder decoder;
  std::string out;
  decoder.decode(units({'x', 0xD83D}), out);
  EXPECT_EQ(out, "x");
  decoder.decode(units({0xDE00}), out);
  EXPECT_EQ(out, "x\xf0\x9f\x98\x80");
  decoder.decode(units({0xD83D}), out);
  decoder.finish(out);
  EXPECT_EQ(out, "x\xf0\x9f\x98\x80\xed\xa0\xbd");
}

}  // namespace
}  // namespace common
