// The hidden entry on a POSIX terminal: echo and canonical mode off, signals
// on. Ctrl+C still ends the program, but the terminal gets its mode back
// first: while the entry runs, the terminating keyboard and hang-up signals
// restore the mode and are raised again with their default action.
//
// Job control works too: Ctrl+Z (SIGTSTP), or reading or changing the
// terminal from the background (SIGTTIN, SIGTTOU), puts the mode back and
// stops the process as the default action would; once the process is
// continued (SIGCONT) in the foreground, echo goes off again before reading
// goes on. So the shell has its own mode while the job is stopped, and the
// rest of the entry is hidden as the start was.

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>

#include "internal/common/hidden_entry.h"
#include "internal/common/system_error.h"
#include "internal/common/terminal.h"

namespace common {

namespace {

constexpr std::array kRestoringSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array kStoppingSignals = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t kCaught = kRestoringSignals.size() + kStoppingSignals.size() + 1;

// What the signal handlers work with. Set before the handlers are installed,
// read and changed only while they are.
int entryFd = -1;
struct termios restoreMode;
struct termios hiddenMode;
volatile sig_atomic_t entryRunning = 0;
volatile sig_atomic_t modeHidden = 0;  // the entry's mode is on, or being put on

bool inForeground() { return tcgetpgrp(entryFd) == getpgrp(); }

// Puts the earlier mode back, if the entry's mode is on. In the background
// the terminal is the shell's, and the entry's mode cannot be on it.
void restoreTerminal() {
  if (modeHidden == 0) return;
  modeHidden = 0;
  if (inForeground()) tcsetattr(entryFd, TCSANOW, &restoreMode);
}

// Puts the entry's mode on again, in the foreground only: a job continued in
// the background leaves the terminal to the shell until it is brought to the
// foreground, which continues it again.
void hideAgain() {
  if (entryRunning == 0 || modeHidden != 0 || !inForeground()) return;
  if (tcsetattr(entryFd, TCSANOW, &hiddenMode) == 0) modeHidden = 1;
}

extern "C" void restoreTerminalAndRaise(int signal) {
  const int savedErrno = errno;
  restoreTerminal();
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Delivered with the default action as soon as this handler returns and
  // the signal is unblocked.
  raise(signal);
  errno = savedErrno;
}

// Stops the process, as the signal's default action does, with the terminal's
// mode put back; once continued, hides the entry again.
extern "C" void restoreTerminalAndStop(int signal) {
  const int savedErrno = errno;
  restoreTerminal();
  struct sigaction stopping = {};
  stopping.sa_handler = SIG_DFL;
  sigemptyset(&stopping.sa_mask);
  struct sigaction ours = {};
  sigaction(signal, &stopping, &ours);
  raise(signal);
  sigset_t pending;
  sigemptyset(&pending);
  sigaddset(&pending, signal);
  // The process stops here and goes on from here once continued. (The system
  // drops the stop of a process whose group has no shell to continue it.)
  sigprocmask(SIG_UNBLOCK, &pending, nullptr);
  sigaction(signal, &ours, nullptr);
  hideAgain();
  errno = savedErrno;
}

// Also after a stop this program did not see, such as SIGSTOP's.
extern "C" void hideAgainOnContinue(int) {
  const int savedErrno = errno;
  hideAgain();
  errno = savedErrno;
}

// Keeps the job-control signals waiting while the mode and the flag that
// tells it change together.
class JobSignalsHeld {
 public:
  JobSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kStoppingSignals) sigaddset(&held, signal);
    sigaddset(&held, SIGCONT);
    sigprocmask(SIG_BLOCK, &held, &earlier_);
  }
  ~JobSignalsHeld() { sigprocmask(SIG_SETMASK, &earlier_, nullptr); }
  JobSignalsHeld(const JobSignalsHeld&) = delete;
  JobSignalsHeld& operator=(const JobSignalsHeld&) = delete;

 private:
  sigset_t earlier_;
};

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
    struct termios hidden = before_;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
    hidden.c_lflag |= ISIG;
    hidden.c_cc[VMIN] = 1;
    hidden.c_cc[VTIME] = 0;
    entryFd = fd_;
    restoreMode = before_;
    hiddenMode = hidden;
    entryRunning = 1;
    std::size_t next = 0;
    for (int signal : kRestoringSignals) catchSignal(next++, signal, restoreTerminalAndRaise);
    for (int signal : kStoppingSignals) catchSignal(next++, signal, restoreTerminalAndStop);
    catchSignal(next, SIGCONT, hideAgainOnContinue);
    // Set first: a signal that comes while the mode changes puts back the
    // earlier one. In the background, changing the mode stops the process
    // until it is in the foreground (SIGTTOU); then the change is made.
    modeHidden = 1;
    if (const int code = setMode(fd_, hidden)) {
      entryRunning = 0;
      modeHidden = 0;
      releaseSignals();
      return vpnproto::Error{systemError("tcsetattr", code)};
    }
    return std::nullopt;
  }

  // Puts the earlier mode back; its error, if that fails.
  vpnproto::Status leave() {
    int code = 0;
    {
      const JobSignalsHeld held;
      entryRunning = 0;
      if (modeHidden != 0) code = setMode(fd_, before_);
      modeHidden = 0;
    }
    releaseSignals();
    if (code != 0) return vpnproto::Error{systemError("tcsetattr", code)};
    return std::nullopt;
  }

  ~HiddenMode() { leave(); }

 private:
  // A signal that is ignored stays ignored: catching it would let it end or
  // stop the program where it did not before.
  void catchSignal(std::size_t i, int signal, void (*handler)(int)) {
    signals_[i] = signal;
    if (sigaction(signal, nullptr, &earlier_[i]) != 0 || earlier_[i].sa_handler == SIG_IGN) return;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int other : kRestoringSignals) sigaddset(&action.sa_mask, other);
    for (int other : kStoppingSignals) sigaddset(&action.sa_mask, other);
    caught_[i] = sigaction(signal, &action, nullptr) == 0;
  }

  void releaseSignals() {
    for (std::size_t i = 0; i < kCaught; ++i) {
      if (caught_[i]) sigaction(signals_[i], &earlier_[i], nullptr);
      caught_[i] = false;
    }
  }

  int fd_;
  struct termios before_ = {};
  std::array<int, kCaught> signals_ = {};
  std::array<struct sigaction, kCaught> earlier_ = {};
  std::array<bool, kCaught> caught_ = {};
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

}  // namespace common
