// AdmissionFeed is where the gate learns the live admissions: in full, and
// then change by change. An implementation reads the store (PostgreSQL's
// notifications, SQLite's change counter, a periodic read) or, in tests,
// memory; the gate's loop (gate_loop.h) needs nothing else of it.
//
// The gate calls it from one thread: readAll, then readChanges again and
// again; readAll again whenever readChanges failed or asked for it. A feed
// that must connect does so in readAll, and a feed that lost its source, or
// can no longer say what changed (it reconnected, a notification may be
// lost), says so, so that the gate reads everything again.
#pragma once

#include <chrono>
#include <variant>
#include <vector>

#include "internal/common/ip_address.h"
#include "internal/common/wakeup.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnservice/admission.h"

namespace vpnservice {

// The address is no longer admitted (its admission was ended early, or it
// ran out).
struct AdmissionEnded {
  common::IpAddress address;
  friend bool operator==(const AdmissionEnded&, const AdmissionEnded&) = default;
};

// What a change leaves one address with: an admission (granted, or renewed
// with a new end or employee), or none. Changes are given in the order they
// were made, so the last change of an address is what it now has; giving an
// address's present state again is harmless.
using AdmissionChange = std::variant<Admission, AdmissionEnded>;

struct FeedChanges {
  std::vector<AdmissionChange> changes;
  // The feed cannot say what changed since the last read: the gate calls
  // readAll next.
  bool readAllAgain = false;
};

class AdmissionFeed {
 public:
  virtual ~AdmissionFeed() = default;

  // Every live admission. Changes made after it are answered by the next
  // readChanges; changes already in it may be answered again.
  virtual vpnproto::Result<std::vector<Admission>> readAll() = 0;

  // The changes since the last read, in order. Waits up to `wait` for a
  // first one, and answers sooner, with none, once `interrupt` is notified
  // (the gate is to stop, or to read all); a change is answered within a
  // second of being made.
  virtual vpnproto::Result<FeedChanges> readChanges(std::chrono::milliseconds wait,
                                                    const common::Wakeup& interrupt) = 0;
};

}  // namespace vpnservice
