// The hidden entry on a POSIX terminal: echo and canonical mode off, signals
// on. Ctrl+C still ends the program, but the terminal gets its mode back
// first: while the entry runs, the terminating keyboard and hang-up signals
// restore the mode and are raised again with their default action.

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>

#include "internal/vpnclient/hidden_entry.h"
#include "internal/vpnclient/system_error.h"
#include "internal/vpnclient/terminal.h"

namespace vpnclient {

namespace {

constexpr std::array kRestoringSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the signal handler puts back. Set before the handlers are installed,
// read only while they are.
int restoreFd = -1;
struct termios restoreMode;

extern "C" void restoreTerminalAndRaise(int signal) {
  const int savedErrno = errno;
  tcsetattr(restoreFd, TCSANOW, &restoreMode);
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Delivered with the default action as soon as this handler returns and
  // the signal is unblocked.
  raise(signal);
  errno = savedErrno;
}

int setMode(int fd, const struct termios& mode) {
  while (tcsetattr(fd, TCSANOW, &mode) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The terminal in entry mode for as long as it lives; the earlier mode and
// signal actions come back when it ends.
class HiddenMode {
 public:
  explicit HiddenMode(int fd) : fd_(fd) {}
  HiddenMode(const HiddenMode&) = delete;
  HiddenMode& operator=(const HiddenMode&) = delete;

  vpnproto::Status enter() {
    if (tcgetattr(fd_, &before_) != 0) return vpnproto::Error{systemError("tcgetattr", errno)};
    restoreFd = fd_;
    restoreMode = before_;
    for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) catchSignal(i);
    struct termios hidden = before_;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
    hidden.c_lflag |= ISIG;
    hidden.c_cc[VMIN] = 1;
    hidden.c_cc[VTIME] = 0;
    if (const int code = setMode(fd_, hidden)) {
      releaseSignals();
      return vpnproto::Error{systemError("tcsetattr", code)};
    }
    changed_ = true;
    return std::nullopt;
  }

  // Puts the earlier mode back; its error, if that fails.
  vpnproto::Status leave() {
    int code = 0;
    if (changed_) code = setMode(fd_, before_);
    changed_ = false;
    releaseSignals();
    if (code != 0) return vpnproto::Error{systemError("tcsetattr", code)};
    return std::nullopt;
  }

  ~HiddenMode() { leave(); }

 private:
  // A signal that is ignored stays ignored: catching it would let it end
  // the program where it did not before.
  void catchSignal(std::size_t i) {
    const int signal = kRestoringSignals[i];
    if (sigaction(signal, nullptr, &earlier_[i]) != 0 || earlier_[i].sa_handler == SIG_IGN) return;
    struct sigaction restoring = {};
    restoring.sa_handler = restoreTerminalAndRaise;
    sigemptyset(&restoring.sa_mask);
    for (int other : kRestoringSignals) sigaddset(&restoring.sa_mask, other);
    caught_[i] = sigaction(signal, &restoring, nullptr) == 0;
  }

  void releaseSignals() {
    for (std::size_t i = 0; i < kRestoringSignals.size(); ++i) {
      if (caught_[i]) sigaction(kRestoringSignals[i], &earlier_[i], nullptr);
      caught_[i] = false;
    }
  }

  int fd_;
  struct termios before_ = {};
  bool changed_ = false;
  std::array<struct sigaction, kRestoringSignals.size()> earlier_ = {};
  std::array<bool, kRestoringSignals.size()> caught_ = {};
};

// The terminal's bytes as they are typed, straight from the descriptor.
class TerminalInput : public Input {
 public:
  explicit TerminalInput(int fd) : fd_(fd) {}
  ReadResult read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) return ReadResult::data(static_cast<std::size_t>(n));
      if (n == 0) return ReadResult::end();
      if (errno != EINTR) return ReadResult::failed(systemError("read", errno));
    }
  }

 private:
  int fd_;
};

}  // namespace

bool isConsole(Input& in) {
  const std::optional<NativeHandle> handle = in.nativeHandle();
  return handle && isatty(static_cast<int>(*handle)) == 1;
}

vpnproto::Result<SecretBuffer> readHidden(Input& in) {
  const std::optional<NativeHandle> handle = in.nativeHandle();
  if (!handle) return vpnproto::fail(systemError("tcgetattr", ENOTTY));
  const int fd = static_cast<int>(*handle);
  HiddenMode mode(fd);
  if (vpnproto::Status entered = mode.enter()) return std::unexpected(std::move(*entered));
  TerminalInput terminal(fd);
  vpnproto::Result<SecretBuffer> entry = collectHiddenEntry(terminal, terminalKey);
  if (vpnproto::Status left = mode.leave()) return std::unexpected(std::move(*left));
  return entry;
}

}  // namespace vpnclient
