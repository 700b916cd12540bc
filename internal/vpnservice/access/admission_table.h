// AdmissionTable is one instance's memory of the live admissions, which
// the gateway check (admission_check.h) answers from without asking the
// store: filled by full reads and kept current by the changes that the
// AdmissionReader (admission_reader.h) follows, and told at once of the
// grants this instance makes, so that a client admitted here is let
// through here at once.
//
// It refuses an admission whose end has passed as soon as it has, before
// any reader drops it. It holds at most `maxKept` admissions (about 220
// bytes each): past it, the one that ends first is dropped to make room, or
// a new one that would end sooner still is not kept, and an address not
// kept is refused as any other without an admission: the check fails
// closed, and counts what it dropped. Safe to use from any thread; lookups
// share a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "internal/common/ip_address.h"
#include "internal/vpnservice/admission.h"
#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class AdmissionTable {
 public:
  AdmissionTable(std::size_t maxKept, Clock clock);
  AdmissionTable(const AdmissionTable&) = delete;
  AdmissionTable& operator=(const AdmissionTable&) = delete;

  // The address's admission, unless it has none or its end has passed.
  std::optional<Admission> find(const common::IpAddress& address) const;

  // A full read: the table holds what it says, and what it could not hold
  // of the live admissions it counted counts as dropped.
  void replace(const LiveAdmissions& all);
  // The changes read after the last full read or changes.
  void apply(const AdmissionChanges& changes);
  // A grant or renewal this instance made: kept at once, unless the table
  // has already read past it (then it holds that, or something newer).
  void noteGranted(const StoredAdmission& granted);
  // Forgets the admissions whose end has passed, counted as lapsed.
  void dropLapsed();

  // What the metrics show.
  struct Counts {
    std::size_t live = 0;       // admissions held
    std::uint64_t granted = 0;  // grants and renewals this instance made
    // Early ends this table learned of, whoever made them (every instance
    // learns of every end), by AdmissionEndCause; then the admissions it
    // forgot at their end.
    std::array<std::uint64_t, 3> ended{};
    std::uint64_t lapsed = 0;
    std::uint64_t dropped = 0;  // not held for lack of room
  };
  Counts counts() const;

 private:
  // An address's bytes and family, as one key.
  using Key = std::array<std::uint8_t, 17>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Entry {
    Admission admission;
    std::int64_t change = 0;
    std::multimap<WallTime, Key>::iterator byEnd;
  };
  static Key keyOf(const common::IpAddress& address);

  // Under the lock held for writing.
  void put(const Admission& admission, std::int64_t change);
  void remove(const common::IpAddress& address, std::uint64_t* counted);

  const std::size_t maxKept_;
  const Clock clock_;
  mutable std::shared_mutex mutex_;  // guards what follows
  std::unordered_map<Key, Entry, KeyHash> entries_;
  std::multimap<WallTime, Key> byEnd_;  // the entries by their end, first first
  std::int64_t counter_ = 0;            // the newest change read
  Counts counts_;
};

}  // namespace vpnservice
