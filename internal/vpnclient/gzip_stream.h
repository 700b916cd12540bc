// GzipStream decodes a gzip body (RFC 1952) a piece at a time, as the body
// arrives, and hands on what it decodes in pieces of at most 16 KiB. It stops
// as soon as its receiver wants no more, so however far a small input would
// inflate, no more than one piece is ever held. One gzip member is decoded;
// whatever follows its end is not looked at.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "internal/vpnproto/error.h"

namespace vpnclient {

class GzipStream {
 public:
  // Receives one decoded piece; answers false once it wants no more.
  using Receiver = std::function<bool(std::string_view)>;

  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Decodes the next bytes of the body. An error text when they are no gzip
  // data; once the receiver wanted no more or the member has ended, further
  // bytes are ignored.
  vpnproto::Status feed(std::string_view bytes, const Receiver& receiver);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vpnclient
