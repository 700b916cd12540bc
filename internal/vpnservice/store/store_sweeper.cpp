#include "internal/vpnservice/store/store_sweeper.h"

namespace vpnservice {

StoreSweeper::StoreSweeper(Store& store, Clock clock, const StoreSettings& settings,
                           std::function<void(std::string_view)> log)
    : store_(store),
      clock_(std::move(clock)),
      interval_(settings.sweepInterval),
      retention_(settings.recordRetention),
      futureTolerance_(settings.futureRecordTolerance),
      log_(std::move(log)),
      thread_([this] { run(); }) {}

StoreSweeper::~StoreSweeper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StoreSweeper::run() {
  std::unique_lock lock(mutex_);
  do {
    lock.unlock();
    if (vpnproto::Status error = sweep()) {
      if (log_) log_("gatepass-service: sweeping the store failed: " + error->text);
    }
    lock.lock();
  } while (!wake_.wait_for(lock, interval_, [this] { return stopping_; }));
}

vpnproto::Status StoreSweeper::sweep() {
  const WallTime now = clock_();
  return store_.expire(now - retention_, now + futureTolerance_, now);
}

}  // namespace vpnservice
