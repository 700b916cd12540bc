/*
 * Drives LineReader over inputs held in memory and compares the lines it hands out. The tables run
 * once with unlimited reads and again with small ones, since the result must not depend on how the
 * bytes arrive. Further tests cover the length limit, reading ahead and an input that fails
 * instead of ending.
 */
#include "internal/common/line_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace common {
namespace {

// Every line the reader hands out, until it hands out none.
std::vector<std::string> allLines(std::string input, std::size_t chunk = SIZE_MAX) {
  MemoryInput in(std::move(input), chunk);
  LineReader reader(in);
  std::vector<std::string> lines;
  while (std::optional<std::string> line = reader.nextLine()) lines.push_back(*line);
  // The list looks the same whether the input ended or a line was too long, since nextLine gives
  // none for both.
  return lines;
}

struct LineCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

TEST(LineReader, SplitsLinesAndEndings) {
  // The bytes case passes explicit lengths, as its text starts with a NUL that would otherwise end
  // the string at once.
  const std::vector<LineCase> cases = {
      {"empty input", "", {}},
      {"one line", "abc\n", {"abc"}},
      {"empty lines", "\n\n", {"", ""}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"one carriage return dropped before line feed", "a\r\r\nb\r\n", {"a\r", "b"}},
      {"carriage return alone stays", "a\rb\n", {"a\rb"}},
      {"carriage return ending the input dropped", "a\nb\r", {"a", "b"}},
      {"lone carriage return is an empty last line", "\r", {""}},
      {"bytes pass unchanged",
       std::string("\0\xff\xe3\x80\x80 x\n", 8),
       {std::string("\0\xff\xe3\x80\x80 x", 7)}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(allLines(c.input), c.lines) << c.name;
    // One byte per read puts a carriage return and its line feed in separate reads, so the reader
    // must wait for more before it can drop the return.
    EXPECT_EQ(allLines(c.input, 1), c.lines) << c.name << ", one byte per read";
  }
}

TEST(LineReader, HoldsALineOf4096BytesWithItsEnding) {
  // The limit of 4096 includes the ending: 4095 and a line feed fit, as do 4094 and both ending
  // bytes. Once 4096 bytes are held without a line feed the reader gives none, even if the input
  // ends right there, so "next" after an overlong line never appears.
  const std::string line4095(4095, 'x');
  const std::string line4094(4094, 'y');
  const std::vector<LineCase> cases = {
      {"4095 bytes and a line feed", line4095 + "\nnext\n", {line4095, "next"}},
      {"4094 bytes, carriage return and line feed", line4094 + "\r\nnext", {line4094, "next"}},
      {"4095 bytes ending the input", line4095, {line4095}},
      {"4096 bytes before the line feed", std::string(4096, 'z') + "\nnext\n", {}},
      {"4095 bytes, carriage return and line feed", line4095 + "\r\n", {}},
      {"4096 bytes ending the input", std::string(4096, 'z'), {}},
      {"a long line after a short one", "a\n" + std::string(5000, 'z') + "\n", {"a"}},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(allLines(c.input), c.lines) << c.name;
    // Three reads of 333 leave 25 bytes free in the first buffer of 1024, so the next read is cut
    // short before the buffer grows.
    EXPECT_EQ(allLines(c.input, 333), c.lines) << c.name << ", 333 bytes per read";
  }
}

TEST(LineReader, KeepsBytesReadAheadForTheNextLine) {
  MemoryInput in("first\nsecond\nthird");
  LineReader reader(in);
  EXPECT_EQ(reader.nextLine(), "first");
  // The lines take 6, 7 and 5 bytes, well within the first buffer of 1024.
  EXPECT_EQ(in.consumed(), 18u);  // all of it, in one read
  EXPECT_EQ(reader.nextLine(), "second");
  EXPECT_EQ(reader.nextLine(), "third");
  EXPECT_EQ(reader.nextLine(), std::nullopt);
}

// Hands out its bytes, then fails.
class FailingInput : public Input {
 public:
  explicit FailingInput(std::string bytes) : bytes_(std::move(bytes)) {}
  ReadResult read(std::span<char> buffer) override {
    // The failure comes only after the bytes have run out, so the reader may still hold an
    // unfinished line when it meets it.
    if (bytes_.empty()) return ReadResult::failed("broken");
    const std::size_t n = std::min(buffer.size(), bytes_.size());
    std::copy_n(bytes_.data(), n, buffer.data());
    bytes_.erase(0, n);
    return ReadResult::data(n);
  }

 private:
  std::string bytes_;
};

TEST(LineReader, TreatsAFailedReadAsTheEndOfInput) {
  FailingInput in("a\nb");
  LineReader reader(in);
  EXPECT_EQ(reader.nextLine(), "a");
  // "b" has no line feed, yet it is handed out as the last line when the read fails.
  EXPECT_EQ(reader.nextLine(), "b");
  EXPECT_EQ(reader.nextLine(), std::nullopt);
}

}  // namespace
}  // namespace common
