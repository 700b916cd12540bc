// What a listener is told: its name in log lines, its TLS settings (none:
// plain HTTP), its routes, the words of the refusals it makes itself,
// whether the load balancers of ServerSettings::proxyFrom reach it, and
// whether it is the service's internal listener.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/vpnservice/http/http_message.h"
#include "internal/vpnservice/http/route.h"
#include "internal/vpnservice/net/server_tls.h"

namespace vpnservice {

struct ListenerSetup {
  std::string name;                 // "access", "records", "health": in log lines
  const CurrentTls* tls = nullptr;  // none: plain HTTP
  std::vector<Route> routes;
  // The answer to each refusal the listener makes itself, before the Allow
  // field it adds to a 405.
  std::function<HttpAnswer(Refusal)> refusals;
  // Connections from ServerSettings::proxyFrom open with a PROXY header that
  // names the client; from elsewhere, and on a listener without this,
  // nothing is read as one.
  bool readsProxyHeaders = false;
  // The internal listener (the health check, the metrics, the gateways'
  // admission check): its connections run on threads of their own
  // (ServerSettings::internalIoThreads), so that the clients' connections
  // and the gateways' checks never wait for each other, and through a
  // graceful stop (Network::stopGracefully) it goes on accepting and
  // answering until the service ends, unwaited for, so that a load balancer
  // hears the instance is stopping rather than finding it gone.
  bool internal = false;
};

// "https://HOST:PORT" (or http), the host in brackets when it is IPv6.
std::string listenerUrl(std::string_view scheme, const std::string& address, int port);

}  // namespace vpnservice
