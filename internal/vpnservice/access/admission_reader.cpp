#include "internal/vpnservice/access/admission_reader.h"

#include <algorithm>

namespace vpnservice {

vpnproto::Result<std::unique_ptr<AdmissionReader>> AdmissionReader::start(
    Store& store, AdmissionTable& table, const AdmissionCheckSettings& settings,
    std::function<void(std::string_view)> log, Clock clock) {
  vpnproto::Result<std::unique_ptr<common::Wakeup>> stop = common::Wakeup::make();
  if (!stop) return std::unexpected(stop.error());
  std::promise<vpnproto::Status> firstRead;
  std::future<vpnproto::Status> read = firstRead.get_future();
  std::unique_ptr<AdmissionReader> reader(
      new AdmissionReader(store, table, settings, std::move(log), std::move(clock),
                          std::move(*stop), std::move(firstRead)));
  if (vpnproto::Status failed = read.get()) return std::unexpected(*failed);
  return reader;
}

AdmissionReader::AdmissionReader(Store& store, AdmissionTable& table,
                                 const AdmissionCheckSettings& settings,
                                 std::function<void(std::string_view)> log, Clock clock,
                                 std::unique_ptr<common::Wakeup> stop,
                                 std::promise<vpnproto::Status> firstRead)
    : table_(table),
      follower_(store, settings.maxKept),
      settings_(settings),
      log_(std::move(log)),
      clock_(std::move(clock)),
      stop_(std::move(stop)),
      // The thread owns the promise: start() may end as soon as it is kept.
      thread_([this, firstRead = std::move(firstRead)]() mutable { run(firstRead); }) {}

AdmissionReader::~AdmissionReader() {
  stopping_ = true;
  stop_->notify();
  thread_.join();
}

void AdmissionReader::run(std::promise<vpnproto::Status>& firstRead) {
  bool current = false;
  bool failing = false;
  SteadyTime nextFullRead;
  {
    const vpnproto::Status failed = read(current, nextFullRead);
    firstRead.set_value(failed);
    if (failed) return;
  }
  while (!stopping_) {
    const vpnproto::Status failed = read(current, nextFullRead);
    table_.dropLapsed();
    if (failed) {
      if (!failing && log_) {
        log_(
            "gatepass-service: reading the admissions failed, the check answers from what it "
            "read before: " +
            failed->text);
      }
      failing = true;
      current = false;
      stop_->waitFor(settings_.retryDelay);
    } else if (failing && current) {
      if (log_) log_("gatepass-service: the admissions are read again");
      failing = false;
    }
  }
}

vpnproto::Status AdmissionReader::read(bool& current, SteadyTime& nextFullRead) {
  const SteadyTime now = std::chrono::steady_clock::now();
  if (!current || now >= nextFullRead) {
    vpnproto::Result<LiveAdmissions> all = follower_.readAll(clock_());
    if (!all) return all.error();
    table_.replace(*all);
    current = true;
    nextFullRead = now + settings_.fullReadInterval;
    return std::nullopt;
  }
  const auto wait = std::min<std::chrono::milliseconds>(
      settings_.lapseInterval, std::chrono::ceil<std::chrono::milliseconds>(nextFullRead - now));
  vpnproto::Result<AdmissionChanges> changes = follower_.readChanges(wait, *stop_);
  if (!changes) return changes.error();
  if (changes->readAll) {
    current = false;
  } else {
    table_.apply(*changes);
  }
  return std::nullopt;
}

}  // namespace vpnservice
