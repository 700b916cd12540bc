// LegacyAccessHandler puts the synchronous AccessService behind the
// listeners' HttpHandler: each request runs on a small pool of its own, so
// that hashing a password never holds a network thread.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include "internal/vpnservice/access_service.h"
#include "internal/vpnservice/http_handler.h"

namespace vpnservice {

class LegacyAccessHandler : public HttpHandler {
 public:
  explicit LegacyAccessHandler(AccessService& service) : service_(service) {}
  ~LegacyAccessHandler() override { pool_.join(); }

  void handle(HttpRequest& request, const Peer& peer, HttpDone done) override;

 private:
  AccessService& service_;
  boost::asio::thread_pool pool_{2};
};

}  // namespace vpnservice
