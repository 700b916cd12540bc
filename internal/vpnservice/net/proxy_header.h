// ProxyHeaderReader reads the PROXY protocol header that a load balancer
// puts before a client's bytes, version 1 (a text line) or 2 (binary), to
// learn the client's address. It is fed the connection's bytes as they
// arrive, in pieces of any size, and takes only the header's own: what
// follows (the client's TLS ClientHello) is the caller's to pass on. It
// settles as soon as the bytes allow: at the first byte that no header can
// hold, it is malformed, so that a client that sends none is refused at
// once, not at a deadline.
//
// Accepted: TCP over IPv4 or IPv6, with the client's address as the source;
// version 2's LOCAL command (a balancer's own connection, such as a health
// check), its UNSPEC family and version 1's UNKNOWN, for which the
// connection's own address stands. Version 2's TLVs are skipped. Anything
// else is malformed: other versions, commands, families (UNIX sockets) and
// protocols (UDP), addresses or ports not in their exact form, a version 1
// line over the 107 bytes it may take, a version 2 header over `maxBytes`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/common/ip_address.h"

namespace vpnservice {

class ProxyHeaderReader {
 public:
  enum class State { kNeedMore, kDone, kMalformed };

  // A version 1 line with its CRLF is at most this long, by its definition.
  static constexpr std::size_t kMaxLineBytes = 107;

  // maxBytes bounds a version 2 header, its 16 fixed bytes included.
  explicit ProxyHeaderReader(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  // Takes the header's bytes from the front of `input`, which follows what
  // was fed before, and returns how many it took: all of them while it
  // needs more, none once it is done or malformed.
  std::size_t feed(std::string_view input);

  State state() const { return state_; }
  // When done: the client's address, or none when the connection's own
  // address stands.
  const std::optional<common::IpAddress>& source() const { return source_; }
  // When malformed: why, in a few words, for the log.
  const std::string& error() const { return error_; }

 private:
  void take(char byte);
  void takeLineByte();
  void takeBinaryByte();
  void readLine();
  void readBinary();
  void refuse(std::string why);

  const std::size_t maxBytes_;
  std::string held_;       // the header's bytes so far
  std::size_t total_ = 0;  // a version 2 header's whole length, once known
  State state_ = State::kNeedMore;
  std::optional<common::IpAddress> source_;
  std::string error_;
};

}  // namespace vpnservice
