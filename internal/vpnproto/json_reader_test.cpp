/*
 * Checks the reader's events, byte counts and error texts. Recorder turns the handler calls into
 * one line of words, and read() runs a whole input through a fresh reader and gathers everything a
 * test compares. The tests cover the order of events, the number grammar, refused and cut-off
 * input, where reading stops, and input that arrives one byte at a time.
 */
#include "internal/vpnproto/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vpnproto {
namespace {

// Writes each event as a short word, so a whole reading compares as one text.
class Recorder : public JsonHandler {
 public:
  void value(JsonKind kind, std::string_view text) override {
    switch (kind) {
      case JsonKind::String:
        add("str(" + std::string(text) + ")");
        break;
      case JsonKind::Number:
        add("num");
        break;
      case JsonKind::Array:
        add("[");
        break;
      case JsonKind::Object:
        add("{");
        break;
      // Null, true and false are recorded by the names that error texts use.
      default:
        add(std::string(jsonKindName(kind)));
    }
  }
  void key(std::string_view key) override { add("key(" + std::string(key) + ")"); }
  // Arrays and objects close with the same word, since close() does not say which kind of
  // container ended.
  void close() override { add(")"); }

  std::string events;

 private:
  void add(const std::string& event) { events += events.empty() ? event : " " + event; }
};

struct Reading {
  std::string events;
  std::size_t used = 0;
  bool finished = false;  // before end()
  std::string error;      // of end()
};

Reading read(std::string_view input) {
  Recorder recorder;
  JsonReader reader(recorder);
  Reading reading;
  reading.used = reader.feed(input);
  // Taken before end(), which itself completes a top-level number and would hide that the reader
  // was still waiting.
  reading.finished = reader.finished();
  if (Status error = reader.end()) reading.error = error->text;
  // Copied after end(), because the event of a top-level number may come only from that call.
  reading.events = recorder.events;
  return reading;
}

TEST(JsonReader, ReportsValuesKeysAndClosingsInOrder) {
  const Reading reading = read(R"( {"a" : [1, "x", {}], "b":null,"c":true,"d":false,"":[]} )");
  EXPECT_EQ(reading.events,
            "{ key(a) [ num str(x) { ) ) key(b) null key(c) true key(d) false key() [ ) )");
  // The leading space is counted but the trailing one is not: reading stops at the closing brace,
  // the 56th byte.
  EXPECT_EQ(reading.used, 56u);
  EXPECT_TRUE(reading.finished);
  EXPECT_EQ(reading.error, "");
}

TEST(JsonReader, ReadsNumbersByTheStrictGrammar) {
  for (std::string_view number : {"0", "-0", "7", "-12", "0.5", "-0.0e0", "1e5", "1E+5", "1e-05",
                                  "10.25E12", "123456789012345678901234567890"}) {
    // The bracket after the number both ends it and closes the array, so this also checks that the
    // ending byte is read a second time.
    const Reading reading = read("[" + std::string(number) + "]");
    EXPECT_EQ(reading.events, "[ num )") << number;
    EXPECT_EQ(reading.error, "") << number;
  }
  // Offsets count from the opening bracket at 0. In "[01]" the zero is already a whole number, so
  // the '1' at offset 2 is the unexpected byte; in "[1.]" the point still needs a digit, so the
  // error falls on the bracket.
  const struct {
    std::string_view input, error;
  } bad[] = {
      {"[01]", "JSON syntax error: unexpected '1' at offset 2"},
      {"[-01]", "JSON syntax error: unexpected '1' at offset 3"},
      {"[-]", "JSON syntax error: unexpected ']' at offset 2"},
      {"[+1]", "JSON syntax error: unexpected '+' at offset 1"},
      {"[.5]", "JSON syntax error: unexpected '.' at offset 1"},
      {"[1.]", "JSON syntax error: unexpected ']' at offset 3"},
      {"[1.e5]", "JSON syntax error: unexpected 'e' at offset 3"},
      {"[1e]", "JSON syntax error: unexpected ']' at offset 3"},
      {"[1e+]", "JSON syntax error: unexpected ']' at offset 4"},
      {"[0x1]", "JSON syntax error: unexpected 'x' at offset 2"},
      {"[NaN]", "JSON syntax error: unexpected 'N' at offset 1"},
      {"[-Infinity]", "JSON syntax error: unexpected 'I' at offset 2"},
  };
  for (const auto& c : bad) EXPECT_EQ(read(c.input).error, c.error) << c.input;
}

TEST(JsonReader, RefusesWhatStrictJsonLeavesOut) {
  // White space of other kinds is refused at its first byte: the no-break space C2 A0 is reported
  // as 0xC2. The last rows tell an input without any value, such as "", from one that ended inside
  // a value; "-" and "1e" belong to the second kind because a digit is still due.
  const struct {
    std::string_view input, error;
  } cases[] = {
      {"[1,]", "JSON syntax error: unexpected ']' at offset 3"},
      {"{,}", "JSON syntax error: unexpected ',' at offset 1"},
      {"[1 2]", "JSON syntax error: unexpected '2' at offset 3"},
      {R"({"a" 1})", "JSON syntax error: unexpected '1' at offset 5"},
      {R"({"a":1,})", "JSON syntax error: unexpected '}' at offset 7"},
      {"{1:2}", "JSON syntax error: unexpected '1' at offset 1"},
      {"[}", "JSON syntax error: unexpected '}' at offset 1"},
      {R"({"a":1])", "JSON syntax error: unexpected ']' at offset 6"},
      {"[\v]", "JSON syntax error: unexpected byte 0x0B at offset 1"},
      {"[\xC2\xA0]", "JSON syntax error: unexpected byte 0xC2 at offset 1"},
      {"['a']", "JSON syntax error: unexpected ''' at offset 1"},
      {"// x\n[]", "JSON syntax error: unexpected '/' at offset 0"},
      {"[True]", "JSON syntax error: unexpected 'T' at offset 1"},
      {"[nulL]", "JSON syntax error: unexpected 'L' at offset 4"},
      {"\"a\x1F\"", "JSON syntax error: control byte 0x1F in a string at offset 2"},
      {R"("\u12G4")", "JSON syntax error: unexpected 'G' at offset 5"},
      {R"("\U0041")", "JSON syntax error: unexpected 'U' at offset 2"},
      {"\xEF\xBB\xBFnull", "JSON syntax error: unexpected byte 0xEF at offset 0"},
      {"", "no JSON value"},
      {"\n \t\r", "no JSON value"},
      {"[[]", "JSON value cut off"},
      {R"({"a")", "JSON value cut off"},
      {R"({"a":)", "JSON value cut off"},
      {R"("\u00)", "JSON value cut off"},
      {"tr", "JSON value cut off"},
      {"-", "JSON value cut off"},
      {"1e", "JSON value cut off"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.input).error, c.error) << c.input;
}

TEST(JsonReader, StopsAtTheLastByteOfTheFirstValue) {
  // What follows the value would be an error if it were read, as the byte 0xFF in the fourth row
  // would, so an empty error shows that it was left alone.
  const struct {
    std::string_view input;
    std::size_t used;
    std::string_view events;
  } cases[] = {
      {"null,", 4, "null"},
      {"  true false", 6, "true"},
      {R"("a"")", 3, "str(a)"},
      {"{}}", 2, "{ )"},
      {"[] \xFF", 2, "[ )"},
      // A top-level number needs the byte after it, which stays unused.
      {"12 ", 2, "num"},
      {"-0.5e3x", 6, "num"},
      {"01", 1, "num"},
  };
  for (const auto& c : cases) {
    const Reading reading = read(c.input);
    EXPECT_EQ(reading.used, c.used) << c.input;
    // The byte after a number is enough to finish it, without a call of end().
    EXPECT_TRUE(reading.finished) << c.input;
    EXPECT_EQ(reading.events, c.events) << c.input;
    EXPECT_EQ(reading.error, "") << c.input;
  }
}

TEST(JsonReader, EndsATopLevelNumberAtTheEndOfTheInput) {
  const Reading reading = read("-12.5");
  EXPECT_EQ(reading.used, 5u);
  // More digits could still follow "-12.5", so the reader waits until end() settles it.
  EXPECT_FALSE(reading.finished);
  EXPECT_EQ(reading.events, "num");
  EXPECT_EQ(reading.error, "");
}

TEST(JsonReader, ReadsAPieceAtATimeLikeAWhole) {
  // Cutting this input at every byte splits an escape, a surrogate pair, a three-byte character, a
  // number and a literal. The lone 0xFF must become U+FFFD both ways.
  const std::string input =
      "{\"k\\u00e9y\":[\"\\ud83d\\ude00\xE4\xB8\xAD\xFF\",-1.5e-3,{\"\":null}],\"z\":true} tail";
  const Reading whole = read(input);
  EXPECT_EQ(
      whole.events,
      "{ key(k\xC3\xA9y) [ str(\xF0\x9F\x98\x80\xE4\xB8\xAD\xEF\xBF\xBD) num { key() null ) ) "
      "key(z) true )");

  Recorder recorder;
  JsonReader reader(recorder);
  std::size_t used = 0;
  // Once the value is complete feed() returns 0, so the bytes of " tail" add nothing and the sum
  // equals the count of the whole reading.
  for (char byte : input) used += reader.feed(std::string_view(&byte, 1));
  EXPECT_EQ(reader.end(), std::nullopt);
  EXPECT_EQ(used, whole.used);
  EXPECT_EQ(recorder.events, whole.events);
}

}  // namespace
}  // namespace vpnproto
