// Handlers whose answer never changes: the health check, and the records
// listener's stand-in until the records page is plugged into it.
#pragma once

#include "internal/vpnservice/http_handler.h"

namespace vpnservice {

// 200 with {"status":"ok"}: the service is up and its listeners accept.
class HealthHandler : public HttpHandler {
 public:
  void handle(HttpRequest& request, const Peer& peer, HttpDone done) override;
};

// 404 with the access service's "no such interface" message, for any request.
class NotFoundHandler : public HttpHandler {
 public:
  void handle(HttpRequest& request, const Peer& peer, HttpDone done) override;
};

}  // namespace vpnservice
