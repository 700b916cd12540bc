// GateLoop keeps an AdmissionSet equal to what an AdmissionFeed says, until
// told to stop: a full read replaces the set at start, whenever the feed
// lost track or the GateControl asks for one, and every `fullSyncInterval`;
// between full reads, each change is applied as the feed hands it on. A
// failure of the feed or of nftables is logged and followed, after a delay
// that grows while failures go on (retryWait), by a full read, so that what
// was missed meanwhile is made good. The set is never emptied for a
// failure: its elements lapse by themselves at their admissions' ends.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/gate/admission_feed.h"
#include "internal/vpnservice/gate/admission_set.h"
#include "internal/vpnservice/gate/gate_control.h"
#include "internal/vpnservice/settings.h"

namespace vpnservice {

class GateLoop {
 public:
  // `clock` says what is left of each admission; `log` takes one line for
  // each full read but the periodic ones, and one for each failure.
  GateLoop(AdmissionSet& set, AdmissionFeed& feed, const GateSettings& settings, Clock clock,
           std::function<void(std::string_view)> log);

  // Runs on the calling thread until `control` says stop. `filled` is
  // called once, when the set first holds a full read (the gate is ready).
  void run(GateControl& control, std::function<void()> filled = {});

 private:
  vpnproto::Status readAll();
  vpnproto::Status followChanges(const common::Wakeup& interrupt);

  AdmissionSet& set_;
  AdmissionFeed& feed_;
  const GateSettings settings_;
  const Clock clock_;
  const std::function<void(std::string_view)> log_;
  // Whether the set holds the feed's last full read and every change since.
  bool current_ = false;
  // Whether the next full read is logged: all but the periodic ones are.
  bool announce_ = true;
  SteadyTime nextFullRead_;
  std::function<void()> filled_;  // until it was called
};

// The wait after the `failures`th failure in a row (1 for the first).
std::chrono::milliseconds retryWait(int failures, const GateSettings& settings);

}  // namespace vpnservice
