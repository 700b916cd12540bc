// Network is the service's network side as one object: the threads that run
// every connection, the listeners on them, and the process signals the
// service acts on. Nothing of Asio shows outside it, so the rest of the
// service never sees a socket.
//
// Order of use: open the listeners, then run(); run returns once stop() was
// called (from any thread; a signal handler's callback included) and the
// threads are done. Listeners accept only from run() on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/net/listener_setup.h"
#include "internal/vpnservice/net/metrics.h"
#include "internal/vpnservice/net/service_log.h"
#include "internal/vpnservice/settings.h"

namespace vpnservice {

enum class ProcessSignal { kReload, kStop };

class Network {
 public:
  // The listeners count what they do in metrics, which must outlive this.
  Network(const ServerSettings& settings, ServiceLog& log, Metrics& metrics);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Opens a listener; returns the port it listens on (port 0: a free one).
  vpnproto::Result<int> listen(const std::string& address, int port, ListenerSetup setup);

  // Starts the listeners and runs the network threads until stop(). SIGHUP
  // calls onSignal(kReload), SIGINT and SIGTERM onSignal(kStop), on a
  // network thread; the default actions of those signals no longer apply.
  void run(std::function<void(ProcessSignal)> onSignal);

  // Ends run(): the threads stop, and open connections with them.
  void stop();
  // Stops accepting (but on the internal listener), then ends run() once
  // no connection of the others is busy with a request (each answer then
  // closes its connection), or once `grace` has passed, logging how many
  // were still busy.
  void stopGracefully(std::chrono::milliseconds grace);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vpnservice
