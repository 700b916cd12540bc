// JsonReader checks one JSON value in the strict syntax of RFC 8259 while its
// bytes arrive in pieces of any size, and tells a JsonHandler what it finds:
// each value as it is complete (containers as they open), each key, and each
// container as it closes. Feeding a value byte by byte gives the same events
// and the same result as feeding it at once.
//
// The reader stops at the last byte of the first value and says how many bytes
// of the last piece it used, so the caller never has it look at what follows.
// The one exception is inherent to the grammar: a number at the top level ends
// only at the first byte that cannot continue it (that byte is not used) or at
// end().
//
// Strings reach the handler fully decoded and always well-formed UTF-8: a
// \u surrogate pair gives one character, an escaped surrogate outside a pair
// gives U+FFFD, and so does each raw byte that is not part of a well-formed
// UTF-8 sequence (one per byte). A raw byte below 0x20 inside a string, a
// comment, a trailing comma, a single quote, a leading zero and a byte-order
// mark are syntax errors.
//
// The string being read is kept in a WipedText and wiped once handed over,
// so a secret in the input leaves no copy behind in the reader.
//
// Nesting is kept on an explicit stack, one byte per open container: depth
// costs no recursion, and memory grows only with the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnproto/wiped_text.h"

namespace vpnproto {

enum class JsonKind { Null, False, True, Number, String, Array, Object };

// The name of a kind as errors show it: "null", "a number", "an object"...
std::string_view jsonKindName(JsonKind kind);

class JsonHandler {
 public:
  virtual ~JsonHandler() = default;
  // A value: whole for scalars (text is the decoded string for a String and
  // empty otherwise); for an Array or Object its opening bracket.
  virtual void value(JsonKind kind, std::string_view text) = 0;
  // The decoded key of the next member of the innermost open object.
  virtual void key(std::string_view key) = 0;
  // The innermost open container closes.
  virtual void close() = 0;
};

class JsonReader {
 public:
  explicit JsonReader(JsonHandler& handler);
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Reads the next bytes. Returns how many were used: fewer than given once
  // the value has ended or a syntax error was found.
  std::size_t feed(std::string_view bytes);

  // True once the value is complete or a syntax error was found.
  bool finished() const;

  // Ends the input. Returns the syntax error, if any, or the error of an input
  // that held nothing but white space or ended inside the value.
  Status end();

 private:
  enum class State : unsigned char {
    kValue,         // a value must come: at the start, after ':' or ',' in an array
    kValueOrClose,  // after '[': a value or ']'
    kKeyOrClose,    // after '{': a key or '}'
    kKey,           // after ',' in an object
    kColon,         // after a key
    kAfterValue,    // inside a container after a value: ',' or a closing bracket
    kString,
    kEscape,   // after a backslash in a string
    kUnicode,  // in the four hex digits of \u
    kLiteral,  // inside true, false or null
    kMinus,    // number states, named by what was read last
    kZero,
    kInteger,
    kPoint,
    kFraction,
    kExponentMark,
    kExponentSign,
    kExponent,
    kDone,
    kFailed,
  };

  // Each returns false when the byte was not used and is to be read again in
  // the new state (the byte that ends a number).
  bool step(unsigned char c);
  bool stepString(unsigned char c);
  bool stepEscape(unsigned char c);
  bool stepUnicode(unsigned char c);
  bool stepNumber(unsigned char c);
  bool beginValue(unsigned char c);
  bool closeContainer(unsigned char c);
  bool fail(std::string what);
  bool syntaxError(unsigned char c);
  bool moveTo(State next);

  void valueEnded();
  void endString();
  void takeCodeUnit(char16_t unit);
  void flushHighSurrogate();

  JsonHandler& handler_;
  State state_ = State::kValue;
  std::vector<char> open_;  // '{' or '[' for each open container
  std::size_t offset_ = 0;  // bytes used so far
  Error error_;

  bool stringIsKey_ = false;
  WipedText text_;  // the string so far: decoded escapes and raw bytes
  char16_t unit_ = 0;
  int hexDigits_ = 0;
  char16_t highSurrogate_ = 0;  // an escaped high surrogate awaiting its pair

  std::string_view literal_;
  std::size_t literalRead_ = 0;
  JsonKind literalKind_ = JsonKind::Null;
};

}  // namespace vpnproto
