#include "internal/vpnservice/gate/store_feed.h"

#include <string>

namespace vpnservice {

StoreFeed::StoreFeed(Store& store, std::size_t most, Clock clock,
                     std::function<void(std::string_view)> log)
    : follower_(store, most), most_(most), clock_(std::move(clock)), log_(std::move(log)) {}

vpnproto::Result<std::vector<Admission>> StoreFeed::readAll() {
  vpnproto::Result<LiveAdmissions> live = follower_.readAll(clock_());
  if (!live) return std::unexpected(live.error());
  std::vector<Admission> all;
  all.reserve(live->admissions.size());
  for (StoredAdmission& row : live->admissions) all.push_back(std::move(row.admission));
  const std::size_t leftOut = live->live > all.size() ? live->live - all.size() : 0;
  if (leftOut != leftOut_ && log_) {
    log_(leftOut == 0 ? std::string("gate: every live admission fits in the sets again")
                      : "gate: " + std::to_string(live->live) +
                            " admissions are live, more than the sets hold (" +
                            std::to_string(most_) + "): the " + std::to_string(leftOut) +
                            " that end first are left out, and refused");
  }
  leftOut_ = leftOut;
  return all;
}

vpnproto::Result<FeedChanges> StoreFeed::readChanges(std::chrono::milliseconds wait,
                                                     const common::Wakeup& interrupt) {
  vpnproto::Result<AdmissionChanges> read = follower_.readChanges(wait, interrupt);
  if (!read) return std::unexpected(read.error());
  FeedChanges changes;
  changes.readAllAgain = read->readAll;
  const WallTime now = clock_();
  for (StoredAdmission& row : read->rows) {
    if (row.ended || row.admission.end <= now) {
      changes.changes.emplace_back(AdmissionEnded{row.admission.address});
    } else {
      changes.changes.emplace_back(std::move(row.admission));
    }
  }
  return changes;
}

}  // namespace vpnservice
