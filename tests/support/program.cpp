/*
 * Runs the test build of the program as a child process and collects its output, exit status,
 * running time and peak memory. A BundleFile puts the encoded bundle in a temporary file, whose
 * path reaches the child through an environment variable, so it must live until runProgram
 * returns. Input goes in through one pipe, while stdout and stderr are read from two others until
 * both end or a deadline passes.
 */
#include "tests/support/program.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "internal/vpnproto/base64.h"
#include "internal/vpnproto/bundle_json.h"

extern char** environ;

namespace testsupport {

using namespace std::chrono_literals;

BundleFile::BundleFile(const vpnproto::Bundle& bundle) {
  // mkstemp replaces the X's in place, so this must be a writable array, and the path is known
  // only after the call.
  char name[] = "/tmp/gatepass-bundle-XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  path_ = name;
  const std::string text = vpnproto::encodeBase64(vpnproto::encodeBundle(bundle));
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

BundleFile::~BundleFile() { std::remove(path_.c_str()); }

Finished runProgram(const BundleFile& bundle, std::vector<std::string> args,
                    const std::string& input, std::vector<std::string> environment,
                    OutputPipe output) {
  // A program that ends before reading its input must not take the test
  // with it: the test ignores SIGPIPE, the program gets the default back.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child must not keep its copy of in[1]: while any writing end is open, its stdin would
  // never reach the end.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // An ignored signal stays ignored across exec; this flag makes the set above take effect.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  args.insert(args.begin(), GATEPASS_TEST_DRIVER);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change from here until the spawn;
  // the program name is therefore inserted first.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  environment.push_back("GATEPASS_TEST_BUNDLE=" + bundle.path());
  std::vector<char*> env;
  for (std::string& variable : environment) env.push_back(variable.data());
  // The inherited variables come last, because glibc's getenv returns the first match: the
  // caller's settings win.
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, GATEPASS_TEST_DRIVER, &actions, &attributes, argv.data(), env.data()),
            0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // As long as the test holds the writing ends of out and err, reading them would never report the
  // end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (output == OutputPipe::Closed) {
    close(out[0]);
    // poll skips negative descriptors, so the entry can stay in the array.
    out[0] = -1;
  }
  const ssize_t written = write(in[1], input.data(), input.size());
  EXPECT_TRUE(written == static_cast<ssize_t>(input.size()) || input.empty());
  // The program sees the end of its input after the last byte.
  close(in[1]);

  Finished finished;
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[] = {&finished.out, &finished.err};
  const auto deadline = started + 60s;
  // Counts the pipes still to be read; a closed stdout leaves only stderr.
  for (int open = output == OutputPipe::Closed ? 1 : 2; open > 0;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program hangs; killed";
      kill(pid, SIGKILL);
      for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
      }
      // Output read so far is kept, and wait4 below still reaps the killed child.
      break;
    }
    // The one-second limit lets the deadline be checked even when the program prints nothing.
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // poll reports a hang-up without being asked, so a pipe whose writer is gone gets here too
      // and read returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, as it also gives the resource usage of this one child.
  EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
  finished.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // A program ended by a signal, including the kill above, gives -1, which no exit code can be.
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Linux reports ru_maxrss in KiB, so no conversion is needed.
  finished.peakRssKiB = usage.ru_maxrss;
  return finished;
}

}  // namespace testsupport
