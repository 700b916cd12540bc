// One connection a listener accepted, from the accept to the close:
//
//   header      the PROXY header that names the client, on a balancer's
//               connection (proxy_header.h), under the request deadline
//   handshake   TLS, on a listener with TLS settings, under the request
//               deadline, which also covers the first request
//   requests    each read (headers, then the body), routed, handed to its
//               handler and answered in turn, until the client or an answer
//               closes the connection or a deadline passes
//   close       TLS's goodbye, or after a refusal the client's rest drained
//
// Every step is a function that starts the next asynchronous operation;
// the connection lives as long as an operation or a handler holds it.
// Only the network side's sources include this.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "internal/vpnservice/net/http_listener.h"

namespace vpnservice {

// How a connection came: straight from its client, counted against the
// source's share, or from a load balancer the settings list, counted in all
// only until its PROXY header names the client.
enum class Arrival { kDirect, kFromBalancer };

// Serves the accepted socket from `source` (its address, as logged and
// capped) until the connection ends.
void serveConnection(boost::asio::ip::tcp::socket socket,
                     std::shared_ptr<HttpListener::State> listener, std::string source,
                     Arrival arrival);

}  // namespace vpnservice
