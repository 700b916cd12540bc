// JsonWriter writes compact JSON objects of text, whole-number, object and
// array-of-object members: no white space between tokens, members in the
// order they are written, no line feed at the end. Texts are escaped by one
// fixed table so that the bytes are the same on every platform:
//   '"' and '\'                    -> a backslash and the character
//   0x08 0x09 0x0A 0x0C 0x0D       -> \b \t \n \f \r
//   other bytes 0x00 to 0x1F       -> \u00 and two lower-case hex digits
//   '<' '>' '&'                    -> \u003c \u003e \u0026
//   U+2028 U+2029                  -> \u2028 \u2029
//   a byte of no well-formed UTF-8 -> the six characters \ufffd, one per byte
//   anything else ('/', DEL, C1 characters, a well-formed U+FFFD) unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vpnproto {

// Appends a text as a quoted JSON string with the escapes above.
void appendJsonString(std::string& out, std::string_view text);

class JsonWriter {
 public:
  // Opens an object. Room for capacity bytes is taken at once: when it is
  // enough, the text is never moved, so no stray copy of a secret is left
  // behind in freed memory.
  explicit JsonWriter(std::size_t capacity = 0);

  // Writes a member whose value is a text.
  void text(std::string_view key, std::string_view value);
  // Writes the member only when the text is not empty.
  void textUnlessEmpty(std::string_view key, std::string_view value);
  // Writes a member whose value is the object another writer made.
  void object(std::string_view key, JsonWriter value);
  // Writes a member whose value is a whole number.
  void number(std::string_view key, std::int64_t value);
  // Writes a member whose value is an array of the objects other writers made.
  void objects(std::string_view key, std::vector<JsonWriter> values);

  // The bytes written so far.
  std::size_t size() const { return out_.size(); }

  // Closes the object and hands out its text.
  std::string finish() &&;

 private:
  void beginMember(std::string_view key);

  std::string out_;
};

}  // namespace vpnproto
