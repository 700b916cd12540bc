// ServerSettings are the listeners' deadlines and limits, with their names
// and defaults in one place. A listener applies them to every connection:
//
//   requestTimeout  covers the TLS handshake with the first request, and then
//                   each request's headers and body from its first byte; also
//                   the writing of each answer. A client that has not sent a
//                   whole request by then is cut off.
//   idleTimeout     how long a kept-alive connection may wait for the first
//                   byte of its next request.
//   lingerTimeout   after an answer that closes the connection, how long the
//                   TLS close is waited for before the socket is closed.
//   maxConnections, maxConnectionsPerSource
//                   open connections in all and from one source address; a
//                   connection over either cap is closed at once, unread.
//   maxHeaderBytes, maxHeaderCount
//                   the request line and headers; a request over either is
//                   answered 431 and the connection closed.
//   maxBodyBytes    the body after any gzip decoding; a declared length over
//                   it is answered 413 before the body is read, and so is a
//                   body that grows past it while it is read.
//   ioThreads       the threads that run every connection's input and output.
#pragma once

#include <chrono>
#include <cstddef>

namespace vpnservice {

struct ServerSettings {
  std::chrono::milliseconds requestTimeout{5000};
  std::chrono::milliseconds idleTimeout{30000};
  std::chrono::milliseconds lingerTimeout{1000};
  std::size_t maxConnections = 2048;
  std::size_t maxConnectionsPerSource = 32;
  std::size_t maxHeaderBytes = 8192;
  std::size_t maxHeaderCount = 64;
  std::size_t maxBodyBytes = 16384;
  int ioThreads = 2;
};

// A gzip body takes more bytes on the wire than decoded only when it does not
// compress; this is the room it is given while it is read.
inline std::size_t maxWireBodyBytes(const ServerSettings& settings) {
  return settings.maxBodyBytes + settings.maxBodyBytes / 8 + 1024;
}

}  // namespace vpnservice
