/*
 * Feeds typed bytes from memory through collectHiddenEntry and compares the resulting entry or
 * error text. Tables cover the console and terminal key maps, and the erase table runs through
 * both. Separate tests check how far the input is consumed and what happens on empty and failed
 * reads.
 */
#include "internal/common/hidden_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace common {
namespace {

// The entry's bytes, or "error: " and its text.
std::string entryFrom(std::string typed, KeyMap keys) {
  MemoryInput in(std::move(typed));
  vpnproto::Result<SecretBuffer> entry = collectHiddenEntry(in, keys);
  // The prefix lets one expected string in a table stand for either a success or a failure.
  if (!entry) return "error: " + entry.error().text;
  return std::string(entry->view());
}

struct EntryCase {
  const char* name;
  std::string typed;
  std::string entry;
};

TEST(HiddenEntry, FollowsTheConsoleKeys) {
  // In "abc\b\bd\r" the two backspaces take c and then b, and d follows the a that is left. Bytes
  // after the carriage return must not show up in the entry.
  const std::vector<EntryCase> cases = {
      {"enter completes", "pa ss\rrest", "pa ss"},
      {"enter alone is an empty entry", "\r", ""},
      {"backspace drops the last byte", "abc\b\bd\r", "ad"},
      {"backspace with nothing collected", "\b\ba\r", "a"},
      {"line feed ignored", "a\nb\r", "ab"},
      {"delete and Ctrl+D are collected", "a\x7f\x04\r", "a\x7f\x04"},
      {"end of input after typing completes", "ab", "ab"},
      {"end of input with nothing typed", "", "error: EOF"},
      {"end of input after everything was erased", "a\b", "error: EOF"},
  };
  for (const EntryCase& c : cases) EXPECT_EQ(entryFrom(c.typed, consoleKey), c.entry) << c.name;
}

// Backspace erases the last character typed: its whole UTF-8 sequence, or
// one byte where the bytes at the end are no well-formed sequence.
TEST(HiddenEntry, BackspaceErasesTheLastWholeCharacter) {
  // Malformed endings lose one byte per backspace: the overlong c0 af is no sequence, so only af
  // goes and c0 stays. The surrogate ed a0 80 likewise loses just its 80.
  const std::vector<EntryCase> cases = {
      {"three bytes", "a\xe5\xaf\x86\b\r", "a"},
      {"two bytes", "\xc3\xa9\b\r", ""},
      {"four bytes", "x\xf0\x9f\x94\x91\b\r", "x"},
      {"one character of two", "\xe5\xaf\x86\xe7\xa0\x81\b\r", "\xe5\xaf\x86"},
      {"a lone continuation byte", "a\x80\x80\b\r", "a\x80"},
      {"a sequence cut short", "a\xe5\xaf\b\r", "a\xe5"},
      {"a byte that begins nothing", "a\xff\b\r", "a"},
      {"an overlong form", "a\xc0\xaf\b\r", "a\xc0"},
      {"a surrogate", "a\xed\xa0\x80\b\r", "a\xed\xa0"},
  };
  for (const EntryCase& c : cases) {
    EXPECT_EQ(entryFrom(c.typed, consoleKey), c.entry) << c.name;
    std::string typed = c.typed;
    // Backspace becomes 0x7F for the terminal run, which covers the erase byte that consoleKey
    // would collect as text.
    std::replace(typed.begin(), typed.end(), '\b', '\x7f');
    EXPECT_EQ(entryFrom(typed, terminalKey), c.entry) << c.name << " (terminal)";
  }
}

TEST(HiddenEntry, FollowsTheTerminalKeys) {
  // Ctrl+D depends on what is held: after "ab" it completes the entry, with nothing typed it gives
  // the EOF error.
  const std::vector<EntryCase> cases = {
      {"return completes", "secret\rrest", "secret"},
      {"line feed completes", "secret\nrest", "secret"},
      {"enter alone is an empty entry", "\n", ""},
      {"delete and backspace drop the last byte", "abc\x7f\bd\n", "ad"},
      {"Ctrl+D after typing completes", "ab\x04rest", "ab"},
      {"Ctrl+D with nothing typed", "\x04rest", "error: EOF"},
      {"end of input with nothing typed", "", "error: EOF"},
      {"other control bytes are collected", "\x01\x1b\n", "\x01\x1b"},
  };
  for (const EntryCase& c : cases) EXPECT_EQ(entryFrom(c.typed, terminalKey), c.entry) << c.name;
}

TEST(HiddenEntry, ReadsOneByteAtATimeAndNoFurther) {
  MemoryInput in("ab\rcd");
  ASSERT_TRUE(collectHiddenEntry(in, consoleKey));
  // The two letters and the carriage return are 3 bytes; "cd" must stay in the input for whoever
  // reads next.
  EXPECT_EQ(in.consumed(), 3u);
}

// Brings nothing once, then one byte, then fails.
class FlakyInput : public Input {
 public:
  ReadResult read(std::span<char> buffer) override {
    switch (reads_++) {
      case 0:
        return ReadResult::data(0);
      case 1:
        // Writing one byte relies on the caller's buffer not being empty; collectHiddenEntry
        // passes a span of one.
        buffer[0] = 'x';
        return ReadResult::data(1);
      default:
        return ReadResult::failed("The handle is invalid.");
    }
  }

 private:
  int reads_ = 0;
};

TEST(HiddenEntry, RepeatsAnEmptyReadAndFailsWithTheReadError) {
  FlakyInput in;
  // The first read must be repeated for the test to get as far as the error. By then "x" is
  // collected, but a failed read gives the error and no partial entry, where the end of input
  // would have completed it.
  const vpnproto::Result<SecretBuffer> entry = collectHiddenEntry(in, consoleKey);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().text, "The handle is invalid.");
}

}  // namespace
}  // namespace common
