/*
 * Checks the exact JSON text that appendJsonString and JsonWriter produce. The first test sends
 * single texts through quoted() and compares them with a table of literals. The other two build
 * objects member by member, nest them by moving one writer into another, and compare what finish()
 * returns.
 */
#include "internal/vpnproto/json_writer.h"

#include <gtest/gtest.h>

namespace vpnproto {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

TEST(JsonWriter, EscapesTextsByTheFixedTable) {
  const struct {
    std::string_view text, written;
  } cases[] = {
      {"", R"("")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(CORP\alice)", R"("CORP\\alice")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong '/', each byte alone
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xE4\xB8"
       "A",
       R"("\ufffd\ufffdA")"},                                 // cut sequence, next judged afresh
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"/\x7F\xC2\x85\xC2\x9F\xEF\xBF\xBD", "\"/\x7F\xC2\x85\xC2\x9F\xEF\xBF\xBD\""},
      {"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80",
       "\"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\""},
      {"'`=+", R"("'`=+")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.text), c.written) << c.text;
}

TEST(JsonWriter, WritesMembersInOrderWithoutWhiteSpace) {
  JsonWriter inner;
  inner.text("x", "");
  JsonWriter json;
  json.text("b", "1");
  // The empty value drops the whole member, its comma included, so "inner" directly follows "b" in
  // the result.
  json.textUnlessEmpty("skipped", "");
  // The nested object is handed over by move, so it has to be filled before this call.
  json.object("inner", std::move(inner));
  json.textUnlessEmpty("a", "2");
  EXPECT_EQ(std::move(json).finish(), R"({"b":"1","inner":{"x":""},"a":"2"})");
  EXPECT_EQ(JsonWriter().finish(), "{}");
}

TEST(JsonWriter, WritesNumbersAndArraysOfObjects) {
  std::vector<JsonWriter> items(2);
  // The smallest 64-bit value is built by subtraction because 9223372036854775808 does not fit a
  // signed 64-bit literal.
  items[0].number("n", -9223372036854775807 - 1);
  items[1].text("t", "x");
  JsonWriter json;
  json.number("zero", 0);
  json.objects("items", std::move(items));
  json.objects("none", {});
  EXPECT_EQ(std::move(json).finish(),
            R"({"zero":0,"items":[{"n":-9223372036854775808},{"t":"x"}],"none":[]})");
}

}  // namespace
}  // namespace vpnproto
