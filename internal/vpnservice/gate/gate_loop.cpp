#include "internal/vpnservice/gate/gate_loop.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vpnservice {

GateLoop::GateLoop(AdmissionSet& set, AdmissionFeed& feed, const GateSettings& settings,
                   Clock clock, std::function<void(std::string_view)> log)
    : set_(set), feed_(feed), settings_(settings), clock_(std::move(clock)), log_(std::move(log)) {}

std::chrono::milliseconds retryWait(int failures, const GateSettings& settings) {
  std::chrono::milliseconds wait = settings.retryDelay;
  for (int i = 1; i < failures && wait < settings.longestRetryDelay; ++i) wait *= 2;
  return std::min(wait, settings.longestRetryDelay);
}

void GateLoop::run(GateControl& control, std::function<void()> filled) {
  filled_ = std::move(filled);
  int failures = 0;
  while (!control.stopping()) {
    if (control.takeReadAll()) {
      current_ = false;
      announce_ = true;
    }
    const vpnproto::Status error = current_ ? followChanges(control.wakeup()) : readAll();
    if (!error) {
      failures = 0;
      continue;
    }
    current_ = false;
    announce_ = true;
    const std::chrono::milliseconds wait = retryWait(++failures, settings_);
    log_("gate: " + error->text + "; reading all again in " + std::to_string(wait.count()) + " ms");
    control.wakeup().waitFor(wait);
  }
}

vpnproto::Status GateLoop::readAll() {
  vpnproto::Result<std::vector<Admission>> admissions = feed_.readAll();
  if (!admissions) return vpnproto::Error{"reading the admissions: " + admissions.error().text};
  if (vpnproto::Status error = set_.replace(*admissions, clock_())) {
    return error;
  }
  if (announce_) {
    log_("gate: the sets hold every live admission, read in full: " +
         std::to_string(admissions->size()));
  }
  current_ = true;
  announce_ = false;
  nextFullRead_ = std::chrono::steady_clock::now() + settings_.fullSyncInterval;
  if (filled_) std::exchange(filled_, {})();
  return std::nullopt;
}

vpnproto::Status GateLoop::followChanges(const common::Wakeup& interrupt) {
  const auto untilFullRead = std::chrono::ceil<std::chrono::milliseconds>(
      nextFullRead_ - std::chrono::steady_clock::now());
  vpnproto::Result<FeedChanges> read =
      feed_.readChanges(std::max(untilFullRead, std::chrono::milliseconds(0)), interrupt);
  if (!read) return vpnproto::Error{"reading the admissions' changes: " + read.error().text};
  if (read->readAllAgain) {
    current_ = false;
    announce_ = true;
    return std::nullopt;
  }
  if (vpnproto::Status error = set_.apply(read->changes, clock_())) {
    return error;
  }
  if (std::chrono::steady_clock::now() >= nextFullRead_) current_ = false;
  return std::nullopt;
}

}  // namespace vpnservice
