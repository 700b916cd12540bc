// What a listener is while it runs (HttpListener::State): its acceptor, its
// setup and settings, the log and metrics its connections write to, its
// connection caps and the count of busy connections. Each connection holds
// it for as long as the connection lives. Only the network side's sources
// include this.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <memory>

#include "internal/vpnservice/net/connection_limits.h"
#include "internal/vpnservice/net/http_connection.h"
#include "internal/vpnservice/net/http_listener.h"

namespace vpnservice {

struct HttpListener::State : std::enable_shared_from_this<HttpListener::State> {
  State(boost::asio::io_context& io, ListenerSetup setupIn, const ServerSettings& settingsIn,
        ServiceLog& logIn, Metrics& metricsIn)
      : io(io),
        acceptor(boost::asio::make_strand(io)),
        retryTimer(acceptor.get_executor()),
        setup(std::move(setupIn)),
        settings(settingsIn),
        log(logIn),
        metrics(metricsIn),
        limits(settings.maxConnections, settings.maxConnectionsPerSource) {}

  std::shared_ptr<State> shared() { return shared_from_this(); }
  void accept();
  void onAccept(boost::system::error_code error, boost::asio::ip::tcp::socket socket);
  Arrival arrivalFrom(const std::string& source) const;
  void noteRefused();

  boost::asio::io_context& io;
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::steady_timer retryTimer;
  const ListenerSetup setup;
  const ServerSettings settings;
  ServiceLog& log;
  Metrics& metrics;
  ConnectionLimits limits;
  std::atomic<std::size_t> busy = 0;
  std::atomic<bool> closed = false;
  // Refused connections since the last line about them; only the accepting
  // strand touches these.
  std::size_t refused = 0;
  std::chrono::steady_clock::time_point lastRefusedLine{};
};

}  // namespace vpnservice
