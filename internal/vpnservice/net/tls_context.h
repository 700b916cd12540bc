// What a TlsContext is inside the network side: Asio's SSL context, which
// the listeners' streams are made with. Only the network side's sources
// include this.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include "internal/vpnservice/net/server_tls.h"

namespace vpnservice {

struct TlsContext {
  boost::asio::ssl::context asio{boost::asio::ssl::context::tls_server};
};

}  // namespace vpnservice
