#include "internal/vpnservice/store/admission_follower.h"

namespace vpnservice {

vpnproto::Result<LiveAdmissions> AdmissionFollower::readAll(WallTime now) {
  watch_.reset();
  vpnproto::Result<std::unique_ptr<AdmissionWatch>> watch = store_.watchAdmissions();
  if (!watch) return std::unexpected(watch.error());
  vpnproto::Result<LiveAdmissions> all = store_.liveAdmissions(now, most_);
  if (!all) return all;
  watch_ = std::move(*watch);
  counter_ = all->counter;
  return all;
}

vpnproto::Result<AdmissionChanges> AdmissionFollower::readChanges(std::chrono::milliseconds wait,
                                                                  const common::Wakeup& interrupt) {
  if (!watch_) return AdmissionChanges{{}, counter_, true};
  vpnproto::Result<bool> changed = watch_->wait(wait, interrupt);
  if (!changed) {
    watch_.reset();
    return std::unexpected(changed.error());
  }
  if (!*changed) return AdmissionChanges{{}, counter_, false};
  vpnproto::Result<AdmissionChanges> changes = store_.admissionChangesSince(counter_, most_);
  if (!changes) return changes;
  if (changes->readAll) {
    watch_.reset();
  } else {
    counter_ = changes->counter;
  }
  return changes;
}

}  // namespace vpnservice
