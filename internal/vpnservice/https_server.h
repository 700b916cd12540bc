// HttpsServer puts an AccessService on the network: HTTPS, TLS 1.2 or newer,
// on one address and port, with mutual TLS: a client must present a
// certificate that leads to the client CA and is fit for client
// authentication, or the handshake fails and no request is read. HTTP/1.1
// with keep-alive.
//
// Only a POST to /api/vpn/access reaches the service. Another method gets
// 405, another path 404, a body longer than kMaxBody bytes (counted after
// any decoding) 413, each with a JSON message. A refusal made before the
// whole body was read closes the connection, so that the rest of the body is
// never taken for a next request.
//
// One line per request goes to the log: the time (UTC), the source address,
// the method, the path, the action and the status. Never a body, so never a
// password; the texts that come from the client are quoted and escaped so
// that a line stays one line.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/access_service.h"

namespace vpnservice {

// The server's certificate chain and key, and the CAs that client
// certificates must lead to, all as PEM texts.
struct ServerCredentials {
  std::string CertPem;
  std::string KeyPem;
  std::string ClientCaPem;
};

using LogSink = std::function<void(std::string_view line)>;

class HttpsServer {
 public:
  static constexpr std::size_t kMaxBody = 16384;

  // Checks the credentials and sets up TLS; opens no socket yet.
  static vpnproto::Result<std::unique_ptr<HttpsServer>> make(const ServerCredentials& credentials,
                                                             AccessService& service, LogSink log);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Binds to the address and port; port 0 takes a free one. Returns the port.
  vpnproto::Result<int> bind(const std::string& address, int port);

  // Answers requests until stop() is called.
  vpnproto::Status serve();

  // Ends serve(); safe to call from another thread or a signal-watching one.
  void stop();

  struct State;

 private:
  explicit HttpsServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vpnservice
