#include "internal/common/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "internal/common/system_error.h"

namespace common {

vpnproto::Result<std::unique_ptr<Wakeup>> Wakeup::make() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return vpnproto::fail(common::systemError("eventfd", errno));
  return std::unique_ptr<Wakeup>(new Wakeup(fd));
}

Wakeup::~Wakeup() { close(fd_); }

void Wakeup::notify() {
  const std::uint64_t one = 1;
  // Only a counter at its maximum refuses the write, and it is notified then.
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void Wakeup::clear() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read_bytes = read(fd_, &count, sizeof count);
}

bool Wakeup::notified() const { return waitFor(std::chrono::milliseconds(0)); }

bool Wakeup::waitFor(std::chrono::milliseconds time) const { return waitReadable({fd_}, time); }

bool waitReadable(std::initializer_list<int> fds, std::chrono::milliseconds time) {
  std::vector<pollfd> watched;
  for (const int fd : fds) watched.push_back({.fd = fd, .events = POLLIN, .revents = 0});
  const auto deadline = std::chrono::steady_clock::now() + time;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = poll(watched.data(), watched.size(),
                           static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace common
