// StoreSweeper deletes, on a thread of its own and every `sweepInterval`,
// what the store keeps only for a while: access records and failure
// counters older than `recordRetention`, records dated more than
// `futureRecordTolerance` ahead (written before the clock was stepped back:
// left alone, they would outlive their hour, hidden from both views), used
// challenges and sessions that ran out, and admissions past their end (or
// ending further ahead than an admission lasts). Records and admissions are
// deleted, not hidden, so no source address outlives its hour in the store.
// The first sweep runs at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class StoreSweeper {
 public:
  // A failed sweep is reported through `log` and tried again next time.
  StoreSweeper(Store& store, Clock clock, const StoreSettings& settings,
               std::function<void(std::string_view)> log);
  // Stops the thread once its first sweep, or the one under way, is done.
  ~StoreSweeper();
  StoreSweeper(const StoreSweeper&) = delete;
  StoreSweeper& operator=(const StoreSweeper&) = delete;

 private:
  void run();
  // One sweep: Store::expire with the retention and tolerance applied to now.
  vpnproto::Status sweep();

  Store& store_;
  const Clock clock_;
  const std::chrono::seconds interval_;
  const std::chrono::seconds retention_;
  const std::chrono::seconds futureTolerance_;
  const std::function<void(std::string_view)> log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the members above are made
};

}  // namespace vpnservice
