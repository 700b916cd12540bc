#include "internal/vpnservice/net/network.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/system_timer.hpp>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "internal/vpnservice/net/http_listener.h"

namespace vpnservice {

struct Network::State {
  State(const ServerSettings& settingsIn, ServiceLog& logIn, Metrics& metricsIn)
      : settings(settingsIn),
        log(logIn),
        metrics(metricsIn),
        io(settings.ioThreads),
        internalIo(settings.internalIoThreads) {}

  void awaitSignal() {
    signals.async_wait([this](const boost::system::error_code& error, int number) {
      // Cancelling reports an error here; returning without waiting again is what ends the chain.
      if (error) return;
      onSignal(number == SIGHUP ? ProcessSignal::kReload : ProcessSignal::kStop);
      // Waits again only after onSignal has returned, so its calls never overlap. A signal that
      // comes in between is queued by the signal set.
      awaitSignal();
    });
  }

  // Each interval, the count of the log's repeated events.
  void awaitRepeatsEnd() {
    repeatsTimer.expires_after(log.settings().repeatInterval);
    repeatsTimer.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      log.flushRepeats();
      awaitRepeatsEnd();
    });
  }

  // At each hour of the clock, the source tags' key of the hour before goes.
  void awaitHour() {
    const auto now = std::chrono::system_clock::now();
    // At 10:20 this gives 11:00. A system_timer is used because the hour is one of the wall clock,
    // not a span of time.
    hourTimer.expires_at(std::chrono::floor<std::chrono::hours>(now) + std::chrono::hours(1));
    hourTimer.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      log.forgetPastTagKey();
      awaitHour();
    });
  }

  // Polls the busy connections of the listeners that stopped until none is
  // left or the deadline passes, then stops the threads.
  void awaitIdle(std::chrono::steady_clock::time_point deadline) {
    std::size_t busy = 0;
    for (const Listening& one : listeners) {
      if (!one.internal) busy += one.listener->busyConnections();
    }
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (busy == 0 || late) {
      if (busy > 0) {
        log.write("stop_timeout", {{"busy_connections", static_cast<long long>(busy)}});
      }
      boost::system::error_code ignored;
      signals.cancel(ignored);
      internalIo.stop();
      io.stop();
      return;
    }
    idleTimer.expires_after(std::chrono::milliseconds(10));
    idleTimer.async_wait([this, deadline](const boost::system::error_code& error) {
      if (!error) awaitIdle(deadline);
    });
  }

  const ServerSettings settings;
  ServiceLog& log;
  Metrics& metrics;
  boost::asio::io_context io;          // the clients' connections, the signals and the timers
  boost::asio::io_context internalIo;  // the internal listener's connections
  boost::asio::signal_set signals{io, SIGHUP, SIGINT, SIGTERM};
  boost::asio::steady_timer repeatsTimer{io};
  boost::asio::system_timer hourTimer{io};
  boost::asio::steady_timer idleTimer{io};
  std::function<void(ProcessSignal)> onSignal;
  struct Listening {
    std::unique_ptr<HttpListener> listener;
    bool internal = false;
  };
  std::vector<Listening> listeners;
};

Network::Network(const ServerSettings& settings, ServiceLog& log, Metrics& metrics)
    : state_(std::make_unique<State>(settings, log, metrics)) {
  metrics.counter("gatepass_requests_total", "Requests answered, by listener, action and status.");
  metrics.counter("gatepass_logins_total", "Logins answered, by outcome.");
  metrics.counter("gatepass_throttled_total", "Answers 429: too many failed logins.");
  metrics.counter("gatepass_busy_total", "Answers 503: a queue was full or a part unavailable.");
  metrics.gauge("gatepass_connections_open", "Connections open, by listener.");
  metrics.counter("gatepass_connections_refused_total",
                  "Connections closed unread at a connection cap, by listener.");
  metrics.counter(
      "gatepass_proxy_headers_refused_total",
      "A load balancer's connections closed without a valid PROXY header, by listener.");
}

Network::~Network() {
  stop();
  state_->listeners.clear();
}

vpnproto::Result<int> Network::listen(const std::string& address, int port, ListenerSetup setup) {
  const bool internal = setup.internal;
  vpnproto::Result<std::unique_ptr<HttpListener>> listener =
      HttpListener::open(internal ? state_->internalIo : state_->io, address, port,
                         std::move(setup), state_->settings, state_->log, state_->metrics);
  if (!listener) return std::unexpected(listener.error());
  const int bound = (*listener)->port();
  state_->listeners.push_back({std::move(*listener), internal});
  return bound;
}

void Network::run(std::function<void(ProcessSignal)> onSignal) {
  state_->onSignal = std::move(onSignal);
  state_->awaitSignal();
  state_->awaitRepeatsEnd();
  state_->awaitHour();
  for (const State::Listening& one : state_->listeners) one.listener->start();
  std::vector<std::thread> threads;
  // Without an internal listener its threads have nothing to run and end.
  for (int i = 0; i < state_->settings.internalIoThreads; ++i) {
    threads.emplace_back([this] { state_->internalIo.run(); });
  }
  for (int i = 1; i < state_->settings.ioThreads; ++i) {
    threads.emplace_back([this] { state_->io.run(); });
  }
  state_->io.run();
  for (std::thread& thread : threads) thread.join();
}

void Network::stopGracefully(std::chrono::milliseconds grace) {
  for (const State::Listening& one : state_->listeners) {
    if (!one.internal) one.listener->close();
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  boost::asio::post(state_->io, [state = state_.get(), deadline] { state->awaitIdle(deadline); });
}

void Network::stop() {
  boost::system::error_code ignored;
  state_->signals.cancel(ignored);
  state_->repeatsTimer.cancel();
  state_->hourTimer.cancel();
  state_->internalIo.stop();
  state_->io.stop();
}

}  // namespace vpnservice
