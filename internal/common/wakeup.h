// Wakeup is a descriptor that becomes readable once notified and stays so
// until cleared, so that a thread waiting in poll() on its own source (a
// store's socket, a pipe) can be woken as well: the gate's loop and the
// service's reader of admissions are interrupted through one, and a feed
// may be told of a change through another. Notifying is safe from any
// thread and from a signal handler. POSIX only, as the service is.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>

#include "internal/vpnproto/error.h"

namespace common {

class Wakeup {
 public:
  static vpnproto::Result<std::unique_ptr<Wakeup>> make();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void notify();
  void clear();
  bool notified() const;
  // Waits until notified or until `time` has passed; true when notified.
  bool waitFor(std::chrono::milliseconds time) const;
  // Readable while notified, for a poll() that also watches another source.
  int fd() const { return fd_; }

 private:
  explicit Wakeup(int fd) : fd_(fd) {}
  const int fd_;
};

// Waits until one of the descriptors is readable or `time` has passed; true
// when one is.
bool waitReadable(std::initializer_list<int> fds, std::chrono::milliseconds time);

}  // namespace common
