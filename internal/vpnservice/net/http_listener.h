// HttpListener accepts connections on one address and port and reads
// HTTP/1.1 requests from them, over TLS or, for the health check, plain. All
// input and output is asynchronous on the threads that run the io_context, so
// a client that holds connections open, sends a byte at a time or floods
// headers occupies no thread; every deadline and limit of ServerSettings
// applies to every connection (settings.h).
//
// A request whose headers are read is routed by its path (without query): a
// route whose method matches gets it, else it is refused with 405 (a known
// path, with Allow naming the methods it has) or 404. Refusals the listener
// makes itself (400, 404, 405, 413, 415, 431) are worded by the setup's
// `refusals`, the application's texts, and close the connection once
// written, so the rest of an unread body is never taken for a next request.
// A handler gets the whole request, its gzip body decoded, and answers once
// through `done`, from any thread.
//
// Log lines: one "request" line per answer (listener, source tag, method,
// path, action, employee number, outcome, status, error), counted in the
// metrics too, and "handshake_failed" lines for failed TLS handshakes
// (source tag, reason, the certificate's subject when the client presented
// one), and "proxy_header_failed" lines for a balancer's connection that
// sent no valid PROXY header (the balancer's source tag, the reason), both
// written as repeats (ServiceLog::writeRepeated): the first from a source
// in an interval, then its count. Connections refused by a cap are counted
// and logged at most once a second.
//
// A listener whose setup reads PROXY headers takes the connections of the
// balancers in ServerSettings::proxyFrom as their clients' (proxy_header.h):
// the address a header names is the request's source from then on.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/net/listener_setup.h"
#include "internal/vpnservice/net/metrics.h"
#include "internal/vpnservice/net/service_log.h"
#include "internal/vpnservice/settings.h"

namespace vpnservice {

class HttpListener {
 public:
  // Binds and listens (port 0: a free one). A port another socket listens on
  // is an error naming the cause; the socket allows no sharing of the port.
  static vpnproto::Result<std::unique_ptr<HttpListener>> open(boost::asio::io_context& io,
                                                              const std::string& address, int port,
                                                              ListenerSetup setup,
                                                              const ServerSettings& settings,
                                                              ServiceLog& log, Metrics& metrics);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  int port() const { return port_; }
  // Starts accepting; connections are served by the io_context's threads.
  void start();
  // Stops accepting. Open connections finish the request they are busy
  // with, whose answer then closes the connection; they end at the latest
  // when the io_context stops.
  void close();
  // Connections busy with a request: from the accept to the first answer
  // written, and from a next request's first byte to its answer written.
  std::size_t busyConnections() const;

  struct State;

 private:
  HttpListener(std::shared_ptr<State> state, int port) : state_(std::move(state)), port_(port) {}
  std::shared_ptr<State> state_;
  int port_;
};

}  // namespace vpnservice
