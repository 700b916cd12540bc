// What a listener is told: its name in log lines, its TLS settings (none:
// plain HTTP), its routes, the words of the refusals it makes itself,
// whether the load balancers of ServerSettings::proxyFrom reach it, and
// whether it goes on answering while the service stops.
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
  // Through a graceful stop (Network::stopGracefully) the listener goes on
  // accepting and answering until the service ends, and the stop does not
  // wait for its connections: the health check, so that a load balancer
  // hears the instance is stopping rather than finding it gone.
  bool servesWhileStopping = false;
};

// "https://HOST:PORT" (or http), the host in brackets when it is IPv6.
std::string listenerUrl(std::string_view scheme, const std::string& address, int port);

}  // namespace vpnservice
