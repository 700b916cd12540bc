/*
 * Runs a state machine whose whole position is kept in members, so a piece may end at any byte.
 * feed() passes bytes to step(), which applies the rule for state_; beginValue() starts a value,
 * and valueEnded() uses open_ to choose between kAfterValue and kDone. The bytes of a string
 * collect in text_ until endString() repairs them and calls the handler. Errors go through fail(),
 * which also makes finished() true. The caller must call end() after the last piece, since a
 * top-level number may be reported only there.
 */
#include "internal/vpnproto/json_reader.h"

#include "internal/vpnproto/ascii.h"
#include "internal/vpnproto/utf8.h"

namespace vpnproto {

namespace {

// JSON's white space: space, tab, line feed and carriage return.
bool isWhiteSpace(unsigned char c) { return isBlank(c) || c == '\n' || c == '\r'; }

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The bytes with each one that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string hexByte(unsigned char c) {
  // The high four bits give the first digit and the low four the second: 0x0B gives "0x0B".
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {'0', 'x', kDigits[c >> 4], kDigits[c & 0xF]};
}

std::string describe(unsigned char c) {
  // Space, control bytes and bytes from 0x7F up are shown in hex, so an error text stays printable
  // ASCII even when the input is not.
  if (c > 0x20 && c < 0x7F) return {'\'', static_cast<char>(c), '\''};
  return "byte " + hexByte(c);
}

}  // namespace

std::string_view jsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::False:
      return "false";
    case JsonKind::True:
      return "true";
    case JsonKind::Number:
      return "a number";
    case JsonKind::String:
      return "a string";
    case JsonKind::Array:
      return "an array";
    case JsonKind::Object:
      return "an object";
  }
  return "a value";
}

JsonReader::JsonReader(JsonHandler& handler) : handler_(handler) {}

// A reader destroyed in the middle of a string still holds the bytes read so far.
JsonReader::~JsonReader() { wipeText(text_); }

namespace {
// Bytes from 0x80 up count as plain here; whether they form well-formed UTF-8 is judged in
// endString().
bool isPlainStringByte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

void appendCodePoint(WipedText& out, char32_t codePoint) {
  std::string bytes;  // at most four, held inside the object and wiped below
  appendUtf8(bytes, codePoint);
  out += bytes;
  wipeBytes(bytes.data(), bytes.size());
}
}  // namespace

std::size_t JsonReader::feed(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && !finished()) {
    if (state_ == State::kString) {
      // The plain bytes of a string go in as one run: the same as taking
      // them one by one, at a fraction of the cost.
      std::size_t end = used;
      while (end < bytes.size() && isPlainStringByte(static_cast<unsigned char>(bytes[end]))) ++end;
      if (end > used) {
        // A plain byte cannot complete a surrogate pair, so the U+FFFD for a waiting half must go
        // in before the run.
        flushHighSurrogate();
        text_.append(bytes.substr(used, end - used));
        offset_ += end - used;
        used = end;
        continue;
      }
    }
    // False means one of two things: a number ended and the loop reads the same byte again in the
    // new state, or reading failed and the loop stops. Since offset_ moves only on true, an error
    // names the offset of the offending byte.
    if (step(static_cast<unsigned char>(bytes[used]))) {
      ++used;
      ++offset_;
    }
  }
  return used;
}

bool JsonReader::finished() const { return state_ == State::kDone || state_ == State::kFailed; }

Status JsonReader::end() {
  switch (state_) {
    case State::kDone:
      return std::nullopt;
    case State::kFailed:
      return error_;
    case State::kZero:
    case State::kInteger:
    case State::kFraction:
    case State::kExponent:
      // In these four states the digits read so far form a complete number. After a minus, a
      // point, an exponent mark or an exponent sign a digit is still due, so "1e" is cut off.
      if (open_.empty()) {
        // A number at the top level ends with the input.
        handler_.value(JsonKind::Number, "");
        // Leaving the number state keeps a second call of end() from reporting the number again.
        state_ = State::kDone;
        return std::nullopt;
      }
      break;
    case State::kValue:
      // At the top level kValue means that nothing but white space was read; inside a container it
      // means that the input stopped after a colon or comma.
      if (open_.empty()) {
        fail("no JSON value");
        return error_;
      }
      break;
    default:
      break;
  }
  fail("JSON value cut off");
  return error_;
}

// Returns false so that a step can return it directly, which leaves the offending byte unused.
bool JsonReader::fail(std::string what) {
  error_ = Error{std::move(what)};
  state_ = State::kFailed;
  return false;
}

bool JsonReader::syntaxError(unsigned char c) {
  return fail("JSON syntax error: unexpected " + describe(c) + " at offset " +
              std::to_string(offset_));
}

bool JsonReader::step(unsigned char c) {
  switch (state_) {
    case State::kValue:
    case State::kValueOrClose:
      if (isWhiteSpace(c)) return true;
      if (c == ']' && state_ == State::kValueOrClose) return closeContainer(c);
      return beginValue(c);
    case State::kKeyOrClose:
    case State::kKey:
      if (isWhiteSpace(c)) return true;
      if (c == '}' && state_ == State::kKeyOrClose) return closeContainer(c);
      if (c != '"') return syntaxError(c);
      stringIsKey_ = true;
      state_ = State::kString;
      return true;
    case State::kColon:
      if (isWhiteSpace(c)) return true;
      if (c != ':') return syntaxError(c);
      state_ = State::kValue;
      return true;
    case State::kAfterValue:
      if (isWhiteSpace(c)) return true;
      if (c == ',') {
        // The states after a comma do not accept a closing bracket, unlike those after an opening
        // one; this is what refuses "[1,]" and {"a":1,}.
        state_ = open_.back() == '{' ? State::kKey : State::kValue;
        return true;
      }
      // kAfterValue is entered only while a container is open, so closeContainer() may look at
      // open_.back().
      return closeContainer(c);
    case State::kString:
      return stepString(c);
    case State::kEscape:
      return stepEscape(c);
    case State::kUnicode:
      return stepUnicode(c);
    case State::kLiteral:
      if (c != static_cast<unsigned char>(literal_[literalRead_])) return syntaxError(c);
      if (++literalRead_ == literal_.size()) {
        handler_.value(literalKind_, "");
        valueEnded();
      }
      return true;
    case State::kDone:
    case State::kFailed:
      return false;
    // What remains are the number states, from kMinus to kExponent.
    default:
      return stepNumber(c);
  }
}

bool JsonReader::beginValue(unsigned char c) {
  switch (c) {
    case '{':
    case '[':
      // The container is reported before its contents, so a handler can set up for the members
      // that follow.
      handler_.value(c == '{' ? JsonKind::Object : JsonKind::Array, "");
      open_.push_back(static_cast<char>(c));
      state_ = c == '{' ? State::kKeyOrClose : State::kValueOrClose;
      return true;
    case '"':
      stringIsKey_ = false;
      state_ = State::kString;
      return true;
    case 't':
      literal_ = "true", literalKind_ = JsonKind::True;
      break;
    case 'f':
      literal_ = "false", literalKind_ = JsonKind::False;
      break;
    case 'n':
      literal_ = "null", literalKind_ = JsonKind::Null;
      break;
    case '-':
      state_ = State::kMinus;
      return true;
    case '0':
      state_ = State::kZero;
      return true;
    default:
      if (c < '1' || c > '9') return syntaxError(c);
      state_ = State::kInteger;
      return true;
  }
  // The switch has already matched the first letter.
  literalRead_ = 1;
  state_ = State::kLiteral;
  return true;
}

bool JsonReader::closeContainer(unsigned char c) {
  // The bracket must fit the innermost container: in {"a":1] the top of open_ is '{', so ']' is an
  // error.
  if (c != (open_.back() == '{' ? '}' : ']')) return syntaxError(c);
  // The pop must come before valueEnded(), which takes an empty stack to mean that the whole value
  // is complete.
  open_.pop_back();
  handler_.close();
  valueEnded();
  return true;
}

bool JsonReader::moveTo(State next) {
  state_ = next;
  return true;
}

void JsonReader::valueEnded() { state_ = open_.empty() ? State::kDone : State::kAfterValue; }

bool JsonReader::stepString(unsigned char c) {
  if (c == '"') {
    endString();
    return true;
  }
  if (c == '\\') {
    state_ = State::kEscape;
    return true;
  }
  if (c < 0x20) {
    return fail("JSON syntax error: control byte " + hexByte(c) + " in a string at offset " +
                std::to_string(offset_));
  }
  flushHighSurrogate();
  text_ += static_cast<char>(c);
  return true;
}

bool JsonReader::stepEscape(unsigned char c) {
  char decoded;
  switch (c) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u':
      // Both must start from zero for each escape, as they still hold the last one's digits.
      unit_ = 0;
      hexDigits_ = 0;
      state_ = State::kUnicode;
      return true;
    default:
      return syntaxError(c);
  }
  // None of these one-character escapes can be the second half of a surrogate pair.
  flushHighSurrogate();
  text_ += decoded;
  state_ = State::kString;
  return true;
}

bool JsonReader::stepUnicode(unsigned char c) {
  const int digit = hexValue(c);
  if (digit < 0) return syntaxError(c);
  // Each digit moves the earlier ones up four bits: 00e9 gives 0, 0, 0xE and then 0xE9. Four
  // digits fill the 16 bits exactly.
  unit_ = static_cast<char16_t>(unit_ << 4 | digit);
  if (++hexDigits_ == 4) {
    takeCodeUnit(unit_);
    state_ = State::kString;
  }
  return true;
}

void JsonReader::takeCodeUnit(char16_t unit) {
  if (highSurrogate_ != 0 && isLowSurrogate(unit)) {
    // Each half carries ten bits: for D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    appendCodePoint(text_, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
    highSurrogate_ = 0;
    return;
  }
  // A waiting half that this unit does not complete becomes U+FFFD first. After two high
  // surrogates in a row the second one then waits in its place.
  flushHighSurrogate();
  if (isHighSurrogate(unit)) {
    highSurrogate_ = unit;
  } else if (isLowSurrogate(unit)) {
    text_ += kReplacementCharacter;
  } else {
    appendCodePoint(text_, unit);
  }
}

void JsonReader::flushHighSurrogate() {
  // Zero can stand for "none waiting" because high surrogates start at 0xD800.
  if (highSurrogate_ == 0) return;
  text_ += kReplacementCharacter;
  highSurrogate_ = 0;
}

void JsonReader::endString() {
  // The closing quote also ends the wait for a second half.
  flushHighSurrogate();
  // Escapes were decoded to well-formed UTF-8 and never end in a lead byte,
  // so repairing the whole text judges each run of raw bytes on its own.
  std::string text = wellFormedUtf8(text_);
  // Keys and string values share text_, so it is cleared before the next string begins.
  wipeText(text_);
  if (stringIsKey_) {
    handler_.key(text);
    state_ = State::kColon;
  } else {
    handler_.value(JsonKind::String, text);
    valueEnded();
  }
  // The handler was given a view of this copy, so it must copy what it wants to keep before its
  // call returns.
  wipeBytes(text.data(), text.size());
}

bool JsonReader::stepNumber(unsigned char c) {
  const bool digit = isAsciiDigit(c);
  const bool exponent = c == 'e' || c == 'E';
  switch (state_) {
    case State::kMinus:
      if (c == '0') return moveTo(State::kZero);
      return digit ? moveTo(State::kInteger) : syntaxError(c);
    case State::kInteger:
      if (digit) return true;
      [[fallthrough]];
    // A digit after a leading zero is not taken: it ends the number, and the next state refuses
    // it. So "[01]" fails at the '1', while a top-level "01" ends after one byte.
    case State::kZero:
      if (c == '.') return moveTo(State::kPoint);
      if (exponent) return moveTo(State::kExponentMark);
      break;
    case State::kPoint:
      return digit ? moveTo(State::kFraction) : syntaxError(c);
    case State::kFraction:
      if (digit) return true;
      if (exponent) return moveTo(State::kExponentMark);
      break;
    case State::kExponentMark:
      if (c == '+' || c == '-') return moveTo(State::kExponentSign);
      [[fallthrough]];
    // At least one digit must follow the mark or its sign, and a second sign is refused.
    case State::kExponentSign:
      return digit ? moveTo(State::kExponent) : syntaxError(c);
    case State::kExponent:
      if (digit) return true;
      break;
    default:
      return syntaxError(c);
  }
  // The number ended before this byte, which the next state reads again.
  handler_.value(JsonKind::Number, "");
  // At the top level this gives kDone, so the byte stays unused; inside a container feed() reads
  // it again as a comma, bracket or white space.
  valueEnded();
  return false;
}

}  // namespace vpnproto
