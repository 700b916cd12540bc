// TlsTestServer is a TLS server on 127.0.0.1 whose every answer byte is
// under the test's control. Each request it reads is answered by the next
// scripted Answer: raw bytes sent in pieces with pauses between them, then
// the connection kept open, closed, reset or left hanging. It records every
// request (request line, header lines in order, body), every ClientHello
// (server name, cipher suites, groups, extensions) and counts handshakes.
//
// Destroying the server stops it at once: hanging answers end, pauses are
// cut short and every connection is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_pki.h"

namespace testsupport {

enum class Ending { KeepOpen, Close, Reset, Hang };

struct Answer {
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pauseAfter{0};
  };
  std::vector<Piece> pieces;
  Ending ending = Ending::KeepOpen;

  // A complete HTTP/1.1 response with a Content-Length, the extra header
  // lines (without line ends) going before it.
  static Answer http(int status, std::string_view body, std::vector<std::string> headers = {});
  // Raw bytes, sent as they are.
  static Answer raw(std::string bytes);
  // No answer at all: the request is read and the connection left hanging.
  static Answer none() { return Answer{{}, Ending::Hang}; }

  Answer& then(std::string bytes);
  Answer& pause(std::chrono::milliseconds duration);
  Answer& end(Ending how);
};

struct RecordedRequest {
  int connection = 0;  // which connection brought it: 1 for the first accepted
  std::string requestLine;
  std::vector<std::string> headers;  // "Name: value", as received
  std::string body;
};

struct ClientHello {
  std::string serverName;  // empty when the client sent none
  std::vector<std::uint16_t> cipherSuites;
  std::vector<std::uint16_t> groups;
  std::vector<int> extensions;
};

struct ServerOptions {
  Credential credential;    // the server's certificate and key
  std::string clientCaPem;  // when set, a client certificate is asked for and checked
  bool requireClientCertificate = true;
  std::string acceptableIssuerPem;  // the issuer named to the client; default: the client CA
  int minVersion = 0x0303;          // TLS 1.2
  int maxVersion = 0x0304;          // TLS 1.3
  bool resetBeforeHandshake = false;
};

class TlsTestServer {
 public:
  explicit TlsTestServer(ServerOptions options);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int port() const;
  // "https://<host>:<port><path>".
  std::string url(std::string_view host = "127.0.0.1",
                  std::string_view path = "/api/vpn/access") const;

  // The answers to the coming requests, in order. A request beyond them is
  // answered by closing the connection.
  void script(std::vector<Answer> answers);

  std::vector<RecordedRequest> requests() const;
  std::vector<ClientHello> clientHellos() const;
  int handshakes() const;
  int clientCertificates() const;  // handshakes in which the client sent one
  int connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The gzip form of piece repeated times times, made a piece at a time so
// that the whole is never in memory.
std::string gzip(std::string_view piece, std::size_t times = 1);

// The zlib form (RFC 1950), as "Content-Encoding: deflate" names it.
std::string deflate(std::string_view bytes);

}  // namespace testsupport
