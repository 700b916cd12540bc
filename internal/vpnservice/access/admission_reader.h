// AdmissionReader keeps an AdmissionTable equal to the store's live
// admissions, on a thread of its own: a full read at start, after every
// failure and every `fullReadInterval`; between them, the changes the
// store's watch announces (PostgreSQL's notifications, SQLite's poll), each
// within a second of its commit, and admissions forgotten at their end. A
// failure is logged once, with the return to reading; meanwhile the table
// answers as it was, each admission until its end. The gateway check never
// waits for it: no check calls the store.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "internal/common/wakeup.h"
#include "internal/vpnservice/access/admission_table.h"
#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/admission_follower.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class AdmissionReader {
 public:
  // The store and the table must outlive the reader. Returns once the
  // first full read is in the table; its failure is start's.
  static vpnproto::Result<std::unique_ptr<AdmissionReader>> start(
      Store& store, AdmissionTable& table, const AdmissionCheckSettings& settings,
      std::function<void(std::string_view)> log, Clock clock = systemClock());
  // Stops the thread at once, a read under way done.
  ~AdmissionReader();
  AdmissionReader(const AdmissionReader&) = delete;
  AdmissionReader& operator=(const AdmissionReader&) = delete;

 private:
  AdmissionReader(Store& store, AdmissionTable& table, const AdmissionCheckSettings& settings,
                  std::function<void(std::string_view)> log, Clock clock,
                  std::unique_ptr<common::Wakeup> stop, std::promise<vpnproto::Status> firstRead);
  void run(std::promise<vpnproto::Status>& firstRead);
  // One step: a full read or the changes; the error, if it failed.
  vpnproto::Status read(bool& current, SteadyTime& nextFullRead);

  AdmissionTable& table_;
  AdmissionFollower follower_;
  const AdmissionCheckSettings settings_;
  const std::function<void(std::string_view)> log_;
  const Clock clock_;
  const std::unique_ptr<common::Wakeup> stop_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;  // last: it starts once the members above are made
};

}  // namespace vpnservice
