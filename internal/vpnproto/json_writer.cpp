/*
 * Builds a JSON object in one string, member by member. Each member method calls beginMember() for
 * the comma, key and colon and then appends its value; nested objects are finished first and
 * copied in as text. appendJsonString() escapes keys and texts alike.
 */
#include "internal/vpnproto/json_writer.h"

#include <utility>

#include "internal/vpnproto/utf8.h"

namespace vpnproto {

namespace {

// The escape for a byte below 0x80, or empty for none.
std::string_view asciiEscape(unsigned char c, char (&buffer)[7]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '&':
      return "\\u0026";
    default:
      break;
  }
  if (c >= 0x20) return {};
  constexpr char kHex[] = "0123456789abcdef";
  buffer[0] = '\\', buffer[1] = 'u', buffer[2] = '0', buffer[3] = '0';
  buffer[4] = kHex[c >> 4], buffer[5] = kHex[c & 0xF];
  return {buffer, 6};
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const Utf8Char ch = decodeUtf8(text);
    if (ch.length == 0) {
      out += "\\ufffd";
      // Dropping a single byte lets decoding start afresh at the next one, so a good character
      // after a bad byte is kept.
      text.remove_prefix(1);
      continue;
    }
    char buffer[7];
    std::string_view escape;
    if (ch.codePoint < 0x80) {
      escape = asciiEscape(static_cast<unsigned char>(ch.codePoint), buffer);
    } else if (ch.codePoint == 0x2028) {
      escape = "\\u2028";
    } else if (ch.codePoint == 0x2029) {
      escape = "\\u2029";
    }
    // An empty escape means that the character's own bytes, one to four, are copied as they are.
    out += escape.empty() ? text.substr(0, ch.length) : escape;
    text.remove_prefix(ch.length);
  }
  out += '"';
}

JsonWriter::JsonWriter(std::size_t capacity) {
  out_.reserve(capacity);
  out_ += '{';
}

void JsonWriter::beginMember(std::string_view key) {
  // A size of 1 means that only the opening brace is there, so the first member gets no comma.
  if (out_.size() > 1) out_ += ',';
  appendJsonString(out_, key);
  out_ += ':';
}

void JsonWriter::text(std::string_view key, std::string_view value) {
  beginMember(key);
  appendJsonString(out_, value);
}

void JsonWriter::textUnlessEmpty(std::string_view key, std::string_view value) {
  if (!value.empty()) text(key, value);
}

void JsonWriter::object(std::string_view key, JsonWriter value) {
  beginMember(key);
  out_ += std::move(value).finish();
}

void JsonWriter::number(std::string_view key, std::int64_t value) {
  beginMember(key);
  out_ += std::to_string(value);
}

void JsonWriter::objects(std::string_view key, std::vector<JsonWriter> values) {
  beginMember(key);
  out_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out_ += ',';
    out_ += std::move(values[i]).finish();
  }
  out_ += ']';
}

// Adds the closing brace and moves the text out, so a writer is to be finished once and not
// written to afterwards.
std::string JsonWriter::finish() && {
  out_ += '}';
  return std::move(out_);
}

}  // namespace vpnproto
