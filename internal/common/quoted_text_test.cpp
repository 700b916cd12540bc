/*
 * Runs a table of inputs through quotedText and compares each result, outer quotes included, with
 * the exact text expected.
 */
#include "internal/common/quoted_text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(QuotedText, EscapesQuotesBackslashesAndUnprintableCharacters) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // The row that starts with a zero byte passes its length, 7, because a string built from the
  // bare literal would stop there.
  const Case cases[] = {
      {"", "\"\""},
      {"https://h/api/vpn/access", "\"https://h/api/vpn/access\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x00\x1b[31m\x7f", 7), "\"\\x00\\x1b[31m\\x7f\""},
      {"\xC2\x85 \xE2\x80\xAE \xE2\x80\x8B", "\"\\u0085 \\u202e \\u200b\""},
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},
      {"\xFF\xC3", "\"\\xff\\xc3\""},
      {"准入 é \xEF\xBF\xBD", "\"准入 é \xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quotedText(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace common
