// ReplyDecoder reads a Reply from a byte stream that arrives in pieces. It
// reads exactly one JSON value in the strict syntax of RFC 8259 after leading
// white space and stops at that value's last byte: whatever follows is never
// examined, so a caller can stop reading the stream as soon as finished().
// Memory stays proportional to the input and nesting costs no recursion.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnproto/records.h"

namespace vpnproto {

class ReplyDecoder {
 public:
  ReplyDecoder();
  ~ReplyDecoder();
  ReplyDecoder(const ReplyDecoder&) = delete;
  ReplyDecoder& operator=(const ReplyDecoder&) = delete;

  // Reads the next bytes of the stream. Returns how many of them were used:
  // fewer than given once the first value has ended (or an error was found).
  std::size_t feed(std::string_view bytes);

  // True once the value is complete or a syntax error has been found; feed no
  // more. A member of the wrong type does not finish early: reading goes on
  // to the end of the value, as for a whole value, and end() reports it.
  bool finished() const;

  // Ends the stream. Returns the error, if any: a value cut off, nothing but
  // white space, a syntax error, a value that is not an object or null, or a
  // member of the wrong type for its field.
  Status end();

  // The reply as filled so far; after an error it may be partly filled.
  const Reply& reply() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the first JSON value of a whole stream into a fresh Reply.
Result<Reply> decodeReply(std::string_view stream);

}  // namespace vpnproto
