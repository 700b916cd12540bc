#include "internal/common/terminal_text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(TerminalText, RemovesExactlyTheSixtyFiveControlCharacters) {
  std::string all;
  for (char32_t c = 0; c < 0xA0; ++c) {
    if (c < 0x80) {
      all += static_cast<char>(c);
    } else {
      all += static_cast<char>(0xC0 | (c >> 6));
      all += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  std::string printable;
  for (char c = 0x20; c < 0x7F; ++c) printable += c;
  EXPECT_EQ(terminalText(all), printable);
}

TEST(TerminalText, KeepsEverythingElseInOrder) {
  const std::string kept =
      "\xC2\xA0"                  // no-break space
      "\xE2\x80\x8B"              // zero-width space
      "\xE2\x80\xA8\xE2\x80\xA9"  // line and paragraph separators
      "\xE2\x80\xAE"              // right-to-left override
      "\xEF\xBF\xBD"              // a well-formed U+FFFD
      "\xF0\x9F\x98\x80"          // beyond the basic plane
      "准入 ok";
  EXPECT_EQ(terminalText(kept), kept);
}

TEST(TerminalText, ReplacesEachMalformedByteAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate's three bytes
      {"\xE2\x80"
       "x",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "x"},
      {"\xE2\x80\x1B[31m", "\xEF\xBF\xBD\xEF\xBF\xBD[31m"},  // ESC removed, the rest stays
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(terminalText(in), out) << testing::PrintToString(in);
}

}  // namespace
}  // namespace common
