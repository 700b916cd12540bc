#include "internal/vpnservice/gate/gate_control.h"

#include <cerrno>
#include <csignal>

#include "internal/common/system_error.h"

namespace vpnservice {

namespace {

// The control the handlers act on: a handler may touch nothing else.
std::atomic<GateControl*> signalled{nullptr};

void onSignal(int number) {
  const int saved = errno;
  if (GateControl* control = signalled.load()) {
    if (number == SIGHUP) {
      control->readAll();
    } else {
      control->stop();
    }
  }
  errno = saved;
}

}  // namespace

vpnproto::Result<std::unique_ptr<GateControl>> GateControl::make() {
  vpnproto::Result<std::unique_ptr<common::Wakeup>> wakeup = common::Wakeup::make();
  if (!wakeup) return std::unexpected(wakeup.error());
  return std::unique_ptr<GateControl>(new GateControl(std::move(*wakeup)));
}

void GateControl::stop() {
  stopping_.store(true);
  wakeup_->notify();
}

void GateControl::readAll() {
  readAll_.store(true);
  wakeup_->notify();
}

bool GateControl::takeReadAll() {
  wakeup_->clear();
  // A stop that came meanwhile must still end the next wait.
  if (stopping_.load()) wakeup_->notify();
  return readAll_.exchange(false);
}

vpnproto::Status GateControl::handleSignals() {
  signalled.store(this);
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    if (sigaction(number, &action, nullptr) != 0) {
      return vpnproto::Error{common::systemError("sigaction", errno)};
    }
  }
  return std::nullopt;
}

}  // namespace vpnservice
