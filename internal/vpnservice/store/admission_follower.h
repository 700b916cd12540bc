// AdmissionFollower is how a reader that keeps its own copy of the live
// admissions follows the store: the check's table of each instance, and
// the gate's sets. It reads everything once, then waits on the store's
// watch and reads only the rows changed after the counter it last saw.
// Used by one thread.
//
// readAll makes the watch first (PostgreSQL: connects and listens), so that
// no change committed after the read goes unnoticed. readChanges asks for a
// full read again (readAll in its answer) when the store can no longer say
// what changed since (store.h's AdmissionChanges), and fails when the watch
// broke; the caller then calls readAll, which makes a new watch.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "internal/common/wakeup.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class AdmissionFollower {
 public:
  // Reads at most `most` admissions, and at most `most` changes at a time.
  AdmissionFollower(Store& store, std::size_t most) : store_(store), most_(most) {}

  // Every admission live at `now`.
  vpnproto::Result<LiveAdmissions> readAll(WallTime now);

  // Waits up to `wait` for the store to change, or for `interrupt`, then the
  // changes since the last read: none when nothing changed. Before any
  // readAll, and after one that failed, it asks for one at once.
  vpnproto::Result<AdmissionChanges> readChanges(std::chrono::milliseconds wait,
                                                 const common::Wakeup& interrupt);

 private:
  Store& store_;
  const std::size_t most_;
  std::unique_ptr<AdmissionWatch> watch_;  // none until readAll, and once it broke
  std::int64_t counter_ = 0;               // the newest change read
};

}  // namespace vpnservice
