// Raw connections to a listener on 127.0.0.1 from any address of
// 127.0.0.0/8, for tests that write requests byte by byte and read answers
// as they come: plain TCP, or TLS with or without the test client
// certificate and in a chosen version, trusting the test CA.
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_pki.h"

namespace testsupport {

// A TCP connection to 127.0.0.1:port from the source address; -1 on failure.
int connectFrom(std::string_view source, int port);

struct TlsOptions {
  std::string source = "127.0.0.1";
  // the certificate presented: the test client's unless told otherwise
  const Credential* credential = nullptr;
  bool certificate = true;         // false: none
  int maxVersion = 0;              // e.g. TLS1_2_VERSION; 0: the newest
  SSL_SESSION* session = nullptr;  // to resume
  // Bytes sent on the TCP connection before the handshake, such as a PROXY
  // header: each piece a moment after the last, so that each arrives alone.
  std::vector<std::string> before = {};
};

// One TLS connection to a listener, for requests written byte by byte.
class RawTls {
 public:
  RawTls(int port, const TlsOptions& options = {});
  ~RawTls();
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;

  bool handshaken() const { return handshaken_; }
  SSL* ssl() const { return ssl_; }

  // Whether all the bytes went out.
  bool send(std::string_view bytes);
  // The next answer: its status line, and its body as Content-Length says.
  std::pair<std::string, std::string> answer();
  // Whether the service closed the connection with nothing more to read
  // within the connection's ten-second wait.
  bool closedByService();

 private:
  bool fill();

  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool handshaken_ = false;
  std::string held_;
  int lastError_ = SSL_ERROR_NONE;
};

// "POST path HTTP/1.1" with a Host header, the extra headers (each ended by
// CRLF), Content-Length and the body.
std::string postRequest(std::string_view path, std::string_view body,
                        std::string_view headers = "");

inline constexpr std::string_view kHelloBody = R"({"action":"hello","device":{}})";

}  // namespace testsupport
