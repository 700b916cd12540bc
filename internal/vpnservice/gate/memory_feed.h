// MemoryFeed is an AdmissionFeed held in memory: the admissions it is told
// of are the live ones, and each grant or end is handed on as a change at
// once. It stands in for the store where the gate is tested or measured,
// and can fail, or lose track, as a feed reading a store does. Safe to tell
// things from any thread while the gate reads it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/vpnservice/gate/admission_feed.h"

namespace vpnservice {

class MemoryFeed final : public AdmissionFeed {
 public:
  static vpnproto::Result<std::unique_ptr<MemoryFeed>> make();

  // Grants the admission, or renews the address's.
  void admit(Admission admission);
  void end(const common::IpAddress& address);
  // Grants the admission as a feed that missed it (it reconnected
  // meanwhile) does: not handed on as a change, the next readChanges asks
  // for a full read instead.
  void admitMissed(Admission admission);
  // Every read fails with this text, until called with none.
  void failReads(std::optional<std::string> error);

  vpnproto::Result<std::vector<Admission>> readAll() override;
  vpnproto::Result<FeedChanges> readChanges(std::chrono::milliseconds wait,
                                            const common::Wakeup& interrupt) override;

 private:
  explicit MemoryFeed(std::unique_ptr<common::Wakeup> changed) : changed_(std::move(changed)) {}

  using Key = std::pair<bool, std::array<std::uint8_t, 16>>;
  static Key keyOf(const common::IpAddress& address) { return {address.v4, address.bytes}; }

  const std::unique_ptr<common::Wakeup> changed_;  // notified by every change and failure
  std::mutex mutex_;
  std::map<Key, Admission> live_;
  std::vector<AdmissionChange> pending_;
  bool lostTrack_ = false;
  std::optional<std::string> failure_;
};

}  // namespace vpnservice
