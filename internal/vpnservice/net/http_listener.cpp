#include "internal/vpnservice/net/http_listener.h"

#include <boost/asio/post.hpp>

#include "internal/vpnservice/net/http_connection.h"
#include "internal/vpnservice/net/listener_state.h"

namespace vpnservice {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using SystemError = boost::system::error_code;

namespace {

// The address as a client would write it: an IPv4 address that reached an
// IPv6 socket loses its IPv6 form.
std::string addressText(const tcp::endpoint& endpoint) {
  net::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

}  // namespace

void HttpListener::State::accept() {
  acceptor.async_accept(net::make_strand(io),
                        [self = shared()](SystemError error, tcp::socket socket) {
                          self->onAccept(error, std::move(socket));
                        });
}

void HttpListener::State::onAccept(SystemError error, tcp::socket socket) {
  if (error == net::error::operation_aborted || !acceptor.is_open()) return;
  if (error) {
    // Out of descriptors, most likely: try again shortly instead of spinning.
    log.write("accept_failed", {{"listener", setup.name}, {"reason", error.message()}});
    retryTimer.expires_after(std::chrono::milliseconds(100));
    retryTimer.async_wait([self = shared()](SystemError waited) {
      if (!waited) self->accept();
    });
    return;
  }
  SystemError ignored;
  const tcp::endpoint remote = socket.remote_endpoint(ignored);
  std::string source = addressText(remote);
  const Arrival arrival = arrivalFrom(source);
  if (!(arrival == Arrival::kFromBalancer ? limits.takeTotal() : limits.take(source))) {
    socket.close(ignored);
    noteRefused();
    accept();
    return;
  }
  // Each answer goes out when written. Under Nagle's rule a small answer
  // waits while anything sent before it is unacknowledged, such as the
  // session tickets that follow a TLS 1.3 handshake, and a client that has
  // nothing to send delays its acknowledgement by up to 40 ms: every hello
  // on a new connection took that long.
  socket.set_option(tcp::no_delay(true), ignored);
  serveConnection(std::move(socket), shared(), std::move(source), arrival);
  accept();
}

// Only a listener that reads PROXY headers believes one, and only from the
// balancers listed: from anyone else the header would be a forgery.
Arrival HttpListener::State::arrivalFrom(const std::string& source) const {
  if (!setup.readsProxyHeaders) return Arrival::kDirect;
  const std::optional<common::IpAddress> address = common::parseIpAddress(source);
  return address && common::anyContains(settings.proxyFrom, *address) ? Arrival::kFromBalancer
                                                                      : Arrival::kDirect;
}

void HttpListener::State::noteRefused() {
  metrics.add("gatepass_connections_refused_total", {{"listener", setup.name}});
  ++refused;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastRefusedLine < std::chrono::seconds(1)) return;
  log.write("connections_refused", {{"listener", setup.name},
                                    {"reason", "connection cap"},
                                    {"count", static_cast<long long>(refused)}});
  refused = 0;
  lastRefusedLine = now;
}

vpnproto::Result<std::unique_ptr<HttpListener>> HttpListener::open(
    net::io_context& io, const std::string& address, int port, ListenerSetup setup,
    const ServerSettings& settings, ServiceLog& log, Metrics& metrics) {
  const std::string where = address + ":" + std::to_string(port);
  SystemError error;
  const net::ip::address ip = net::ip::make_address(address, error);
  if (error) return vpnproto::fail("cannot listen on " + where + ": not an IP address");
  auto state = std::make_shared<State>(io, std::move(setup), settings, log, metrics);
  tcp::acceptor& acceptor = state->acceptor;
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  // SO_REUSEADDR only lets a restarted service bind while connections of
  // the last one linger; on Linux it never lets two listen on one port.
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (!error) {
    const int bound = acceptor.local_endpoint(error).port();
    if (!error) return std::unique_ptr<HttpListener>(new HttpListener(std::move(state), bound));
  }
  if (error == net::error::address_in_use) {
    return vpnproto::fail("cannot listen on " + where + ": the port is in use by another program");
  }
  return vpnproto::fail("cannot listen on " + where + ": " + error.message());
}

HttpListener::~HttpListener() { close(); }

void HttpListener::start() {
  net::post(state_->acceptor.get_executor(), [state = state_] { state->accept(); });
}

std::size_t HttpListener::busyConnections() const { return state_->busy; }

void HttpListener::close() {
  state_->closed = true;
  net::post(state_->acceptor.get_executor(), [state = state_] {
    SystemError ignored;
    state->acceptor.close(ignored);
    state->retryTimer.cancel();
  });
}

}  // namespace vpnservice
