#include "internal/vpnservice/net/network.h"

#include <boost/asio/io_context.hpp>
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
  State(const ServerSettings& settingsIn, ServiceLog& logIn)
      : settings(settingsIn), log(logIn), io(settings.ioThreads) {}

  void awaitSignal() {
    signals.async_wait([this](const boost::system::error_code& error, int number) {
      if (error) return;
      onSignal(number == SIGHUP ? ProcessSignal::kReload : ProcessSignal::kStop);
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
    hourTimer.expires_at(std::chrono::floor<std::chrono::hours>(now) + std::chrono::hours(1));
    hourTimer.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      log.forgetPastTagKey();
      awaitHour();
    });
  }

  const ServerSettings settings;
  ServiceLog& log;
  boost::asio::io_context io;
  boost::asio::signal_set signals{io, SIGHUP, SIGINT, SIGTERM};
  boost::asio::steady_timer repeatsTimer{io};
  boost::asio::system_timer hourTimer{io};
  std::function<void(ProcessSignal)> onSignal;
  std::vector<std::unique_ptr<HttpListener>> listeners;
};

Network::Network(const ServerSettings& settings, ServiceLog& log)
    : state_(std::make_unique<State>(settings, log)) {}

Network::~Network() {
  stop();
  state_->listeners.clear();
}

vpnproto::Result<int> Network::listen(const std::string& address, int port, ListenerSetup setup) {
  vpnproto::Result<std::unique_ptr<HttpListener>> listener = HttpListener::open(
      state_->io, address, port, std::move(setup), state_->settings, state_->log);
  if (!listener) return std::unexpected(listener.error());
  const int bound = (*listener)->port();
  state_->listeners.push_back(std::move(*listener));
  return bound;
}

void Network::run(std::function<void(ProcessSignal)> onSignal) {
  state_->onSignal = std::move(onSignal);
  state_->awaitSignal();
  state_->awaitRepeatsEnd();
  state_->awaitHour();
  for (const auto& listener : state_->listeners) listener->start();
  std::vector<std::thread> threads;
  for (int i = 1; i < state_->settings.ioThreads; ++i) {
    threads.emplace_back([this] { state_->io.run(); });
  }
  state_->io.run();
  for (std::thread& thread : threads) thread.join();
}

void Network::stopAccepting() {
  for (const auto& listener : state_->listeners) listener->close();
}

void Network::stop() {
  boost::system::error_code ignored;
  state_->signals.cancel(ignored);
  state_->repeatsTimer.cancel();
  state_->hourTimer.cancel();
  state_->io.stop();
}

}  // namespace vpnservice
