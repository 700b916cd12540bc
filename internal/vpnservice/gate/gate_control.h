// GateControl is what tells the gate's loop to stop, or to read all the
// admissions again: calls from any thread, or, once handleSignals has run,
// SIGTERM and SIGINT (stop) and SIGHUP (read all again, as after a reload
// of the packet filter, which may have emptied the sets). Either notifies
// its Wakeup, so that a feed's wait ends at once.
#pragma once

#include <atomic>
#include <memory>

#include "internal/common/wakeup.h"
#include "internal/vpnproto/error.h"

namespace vpnservice {

class GateControl {
 public:
  static vpnproto::Result<std::unique_ptr<GateControl>> make();

  // Both are safe from a signal handler.
  void stop();
  void readAll();

  bool stopping() const { return stopping_.load(); }
  // Whether a full read was asked for since the last call; clears the
  // Wakeup, unless the loop is stopping.
  bool takeReadAll();
  const common::Wakeup& wakeup() const { return *wakeup_; }

  // From now on the process's signals act on this control, which must
  // outlive their handling.
  vpnproto::Status handleSignals();

 private:
  explicit GateControl(std::unique_ptr<common::Wakeup> wakeup) : wakeup_(std::move(wakeup)) {}

  const std::unique_ptr<common::Wakeup> wakeup_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> readAll_ = false;
};

}  // namespace vpnservice
