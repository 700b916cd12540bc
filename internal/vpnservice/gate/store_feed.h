// StoreFeed is the gate's AdmissionFeed over the store: a full read of the
// live admissions, then the rows the store's watch says changed
// (store/admission_follower.h): on PostgreSQL, woken by the notification of
// each change on a connection of the feed's own; on SQLite, the change
// counter read every StoreSettings::admissionPollInterval. A watch that
// broke (its connection lost, and notifications with it) fails the read,
// and the gate's next full read listens anew before it reads, so nothing
// committed meanwhile is missed. It only reads the store.
//
// A row ended early, or past its end, is handed on as an end. A full read
// holds at most `most` admissions, those that end last; when more are
// live, the feed says so in one log line each time the count changes.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/gate/admission_feed.h"
#include "internal/vpnservice/store/admission_follower.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class StoreFeed final : public AdmissionFeed {
 public:
  // The store must outlive the feed.
  StoreFeed(Store& store, std::size_t most, Clock clock, std::function<void(std::string_view)> log);

  vpnproto::Result<std::vector<Admission>> readAll() override;
  vpnproto::Result<FeedChanges> readChanges(std::chrono::milliseconds wait,
                                            const common::Wakeup& interrupt) override;

 private:
  AdmissionFollower follower_;
  const std::size_t most_;
  const Clock clock_;
  const std::function<void(std::string_view)> log_;
  std::size_t leftOut_ = 0;  // live admissions the last full read could not hold
};

}  // namespace vpnservice
