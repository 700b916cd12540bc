#include "internal/vpnservice/store/store_sweeper.h"

namespace vpnservice {

vpnproto::Status sweepStore(Store& store, TimePoint now) {
  return store.expire(now - kRecordRetention, now + kFutureRecordTolerance, now);
}

StoreSweeper::StoreSweeper(Store& store, Clock clock, std::chrono::seconds interval,
                           std::function<void(std::string_view)> log)
    : store_(store),
      clock_(std::move(clock)),
      interval_(interval),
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
    if (vpnproto::Status error = sweepStore(store_, clock_())) {
      if (log_) log_("gatepass-service: sweeping the store failed: " + error->text);
    }
    lock.lock();
  } while (!wake_.wait_for(lock, interval_, [this] { return stopping_; }));
}

}  // namespace vpnservice
