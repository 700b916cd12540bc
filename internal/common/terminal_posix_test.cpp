// The hidden entry on a real pseudo-terminal: a child process reads the
// password from the terminal as the program would, while the test types on
// the terminal's other side and watches what the terminal shows.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "internal/common/std_streams.h"
#include "internal/common/terminal.h"
#include "internal/vpnclient/operator_input.h"

namespace common {
namespace {

struct HiddenRun {
  std::string shown;      // everything the terminal showed
  std::string report;     // the child's account of the entry
  int status = 0;         // the child's wait status
  bool modeKept = false;  // the terminal's mode afterwards equals the one before
};

bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void writeAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n <= 0) _exit(3);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Runs in the child, on the terminal: reports the mode before, then reads
// the password like the dialogue and reports the entry, whether the mode
// came back and whether Ctrl+C has its default action again.
[[noreturn]] void readPasswordAndReport(int report) {
  termios before{};
  tcgetattr(STDIN_FILENO, &before);
  writeAll(report, &before, sizeof before);
  vpnclient::OperatorInput input(standardInput());
  const vpnproto::Result<std::string> password = input.readEmployeePassword(standardOutput());
  termios after{};
  tcgetattr(STDIN_FILENO, &after);
  struct sigaction interrupt {};
  sigaction(SIGINT, nullptr, &interrupt);
  std::string text = password ? "entry:" + *password : "error:" + password.error().text;
  text += sameMode(before, after) ? "|mode kept" : "|mode changed";
  text += interrupt.sa_handler == SIG_DFL ? "|default SIGINT" : "|SIGINT still caught";
  writeAll(report, text.data(), text.size());
  _exit(0);
}

std::string readUntilClosed(int fd) {
  std::string bytes;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) <= 0) return bytes + "<timeout>";
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return bytes;  // a terminal whose other side closed reports EIO
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// Types keys once the entry has turned echo off.
HiddenRun runHiddenEntry(const std::string& keys) {
  HiddenRun run;
  int reportPipe[2];
  if (pipe(reportPipe) != 0) return run;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) return run;
  if (child == 0) {
    close(reportPipe[0]);
    readPasswordAndReport(reportPipe[1]);
  }
  close(reportPipe[1]);
  termios before{};
  if (read(reportPipe[0], &before, sizeof before) != static_cast<ssize_t>(sizeof before))
    return run;

  termios now{};
  for (int waited = 0; waited < 5000; ++waited) {
    if (tcgetattr(terminal, &now) == 0 && (now.c_lflag & ECHO) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON), 0u) << "the entry did not turn echo off";
  EXPECT_NE(now.c_lflag & ISIG, 0u) << "the entry turned signals off";
  writeAll(terminal, keys.data(), keys.size());

  run.shown = readUntilClosed(terminal);
  run.report = readUntilClosed(reportPipe[0]);
  close(reportPipe[0]);
  waitpid(child, &run.status, 0);
  termios after{};
  run.modeKept = tcgetattr(terminal, &after) == 0 && sameMode(before, after);
  close(terminal);
  return run;
}

struct EntryCase {
  const char* name;
  std::string keys;
  std::string report;
};

TEST(HiddenEntryOnTerminal, ShowsNothingTypedAndRestoresTheMode) {
  const std::vector<EntryCase> cases = {
      {"enter completes", "s3cret word\r", "entry:s3cret word"},
      {"enter alone", "\r", "entry:"},
      {"delete and backspace drop the last byte", "abc\x7f\bd\r", "entry:ad"},
      {"Ctrl+D after typing completes", "ab\x04", "entry:ab"},
      {"Ctrl+D with nothing typed", "\x04", "error:EOF"},
      {"UTF-8 bytes pass", "\xe5\xaf\x86\xe7\xa0\x81\r", "entry:\xe5\xaf\x86\xe7\xa0\x81"},
      {"delete erases a whole character", "\xe5\xaf\x86\xe7\xa0\x81\x7f\r", "entry:\xe5\xaf\x86"},
  };
  for (const EntryCase& c : cases) {
    const HiddenRun run = runHiddenEntry(c.keys);
    EXPECT_EQ(run.report, c.report + "|mode kept|default SIGINT") << c.name;
    // One line feed, which the terminal shows as carriage return and line feed.
    EXPECT_EQ(run.shown, "\r\n") << c.name;
    EXPECT_TRUE(run.modeKept) << c.name;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << c.name;
  }
}

TEST(HiddenEntryOnTerminal, CtrlCRestoresTheModeAndEndsTheProgramBySigint) {
  const HiddenRun run = runHiddenEntry("ab\x03");
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << "status " << run.status;
  EXPECT_EQ(run.shown, "");
  EXPECT_EQ(run.report, "");
  EXPECT_TRUE(run.modeKept);
}

// The child on the terminal acts as a job-control shell in miniature: it
// runs the entry as a job in a process group of its own, in the foreground.
// When the job stops it notes whether the terminal has its mode back, turns
// echo on for itself as a shell does, and brings the job to the foreground
// again with SIGCONT.
[[noreturn]] void runEntryAsAJob(int report, int notes) {
  signal(SIGTTOU, SIG_IGN);  // so that this background "shell" may pass the terminal on
  termios shellMode{};
  tcgetattr(STDIN_FILENO, &shellMode);
  const pid_t job = fork();
  if (job == 0) {
    close(notes);
    setpgid(0, 0);
    for (int waited = 0; tcgetpgrp(STDIN_FILENO) != getpgrp() && waited < 5000; ++waited) {
      usleep(1000);
    }
    signal(SIGTTOU, SIG_DFL);
    readPasswordAndReport(report);
  }
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  int status = 0;
  waitpid(job, &status, WUNTRACED);
  termios atStop{};
  tcgetattr(STDIN_FILENO, &atStop);
  std::string note = WIFSTOPPED(status) ? "stopped" : "not stopped";
  note += sameMode(atStop, shellMode) ? "|mode back" : "|mode still hidden";
  tcsetpgrp(STDIN_FILENO, getpgrp());
  tcsetattr(STDIN_FILENO, TCSANOW, &shellMode);
  tcsetpgrp(STDIN_FILENO, job);
  kill(-job, SIGCONT);
  note += "|continued";
  writeAll(notes, note.data(), note.size());
  close(notes);
  waitpid(job, &status, 0);
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
}

bool echoTurnsOff(int terminal) {
  for (int waited = 0; waited < 5000; ++waited) {
    termios now{};
    if (tcgetattr(terminal, &now) == 0 && (now.c_lflag & ECHO) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits until the entry has read everything typed so far: a stop signal
// from the keyboard throws away what has not been read yet. The terminal
// takes typed bytes in a moment after they are written, so nothing waiting
// is seen twice, some milliseconds apart, before the keys count as read.
bool typedKeysRead(int terminal) {
  const int device = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  if (device < 0) return false;
  int quietLooks = 0;
  for (int looks = 0; looks < 250 && quietLooks < 2; ++looks) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int waiting = -1;
    quietLooks = ioctl(device, FIONREAD, &waiting) == 0 && waiting == 0 ? quietLooks + 1 : 0;
  }
  close(device);
  return quietLooks == 2;
}

// Ctrl+Z in the middle of the entry: the job stops with the terminal's mode
// put back, and once continued it hides the rest of the entry again.
TEST(HiddenEntryOnTerminal, StaysHiddenWhenStoppedAndContinued) {
  int reportPipe[2];
  int notesPipe[2];
  ASSERT_EQ(pipe(reportPipe), 0);
  ASSERT_EQ(pipe(notesPipe), 0);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(reportPipe[0]);
    close(notesPipe[0]);
    runEntryAsAJob(reportPipe[1], notesPipe[1]);
  }
  close(reportPipe[1]);
  close(notesPipe[1]);
  termios before{};
  ASSERT_EQ(read(reportPipe[0], &before, sizeof before), static_cast<ssize_t>(sizeof before));

  ASSERT_TRUE(echoTurnsOff(terminal));
  writeAll(terminal, "ab", 2);
  ASSERT_TRUE(typedKeysRead(terminal));
  writeAll(terminal, "\x1a", 1);
  EXPECT_EQ(readUntilClosed(notesPipe[0]), "stopped|mode back|continued");
  EXPECT_TRUE(echoTurnsOff(terminal)) << "the entry goes on with echo";
  writeAll(terminal, "cd\r", 3);

  const std::string shown = readUntilClosed(terminal);
  const std::string report = readUntilClosed(reportPipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(report, "entry:abcd|mode kept|default SIGINT");
  EXPECT_EQ(shown, "\r\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  for (int fd : {reportPipe[0], notesPipe[0], terminal}) close(fd);
}

TEST(IsConsole, SaysYesOnlyForATerminal) {
  int terminal = -1;
  int device = -1;
  ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);

  class HandleInput : public Input {
   public:
    explicit HandleInput(int fd) : fd_(fd) {}
    ReadResult read(std::span<char>) override { return ReadResult::end(); }
    std::optional<NativeHandle> nativeHandle() const override { return fd_; }

   private:
    int fd_;
  };
  HandleInput onTerminal(device);
  HandleInput onPipe(pipeEnds[0]);
  MemoryInput inMemory("");
  EXPECT_TRUE(isConsole(onTerminal));
  EXPECT_FALSE(isConsole(onPipe));
  EXPECT_FALSE(isConsole(inMemory));
  for (int fd : {terminal, device, pipeEnds[0], pipeEnds[1]}) close(fd);
}

}  // namespace
}  // namespace common
