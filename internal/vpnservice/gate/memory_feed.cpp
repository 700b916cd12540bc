#include "internal/vpnservice/gate/memory_feed.h"

namespace vpnservice {

vpnproto::Result<std::unique_ptr<MemoryFeed>> MemoryFeed::make() {
  vpnproto::Result<std::unique_ptr<common::Wakeup>> changed = common::Wakeup::make();
  if (!changed) return std::unexpected(changed.error());
  return std::unique_ptr<MemoryFeed>(new MemoryFeed(std::move(*changed)));
}

void MemoryFeed::admit(Admission admission) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(admission);
    live_.insert_or_assign(keyOf(admission.address), std::move(admission));
  }
  changed_->notify();
}

void MemoryFeed::end(const common::IpAddress& address) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(AdmissionEnded{address});
    live_.erase(keyOf(address));
  }
  changed_->notify();
}

void MemoryFeed::admitMissed(Admission admission) {
  {
    std::lock_guard lock(mutex_);
    lostTrack_ = true;
    live_.insert_or_assign(keyOf(admission.address), std::move(admission));
  }
  changed_->notify();
}

void MemoryFeed::failReads(std::optional<std::string> error) {
  {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  changed_->notify();
}

vpnproto::Result<std::vector<Admission>> MemoryFeed::readAll() {
  std::lock_guard lock(mutex_);
  if (failure_) return vpnproto::fail(*failure_);
  changed_->clear();
  pending_.clear();
  lostTrack_ = false;
  std::vector<Admission> all;
  for (const auto& [key, admission] : live_) all.push_back(admission);
  return all;
}

vpnproto::Result<FeedChanges> MemoryFeed::readChanges(std::chrono::milliseconds wait,
                                                      const common::Wakeup& interrupt) {
  common::waitReadable({changed_->fd(), interrupt.fd()}, wait);
  std::lock_guard lock(mutex_);
  if (failure_) return vpnproto::fail(*failure_);
  changed_->clear();
  FeedChanges changes;
  if (lostTrack_) {
    changes.readAllAgain = true;
  } else {
    changes.changes = std::move(pending_);
  }
  pending_.clear();
  return changes;
}

}  // namespace vpnservice
