// The gate's loop as a program of its own, fed on standard input instead of
// from a store, for tests/gate/packets_test.py: the same set keeping, loop
// and SIGTERM handling that `gatepass-service gate` runs. Each line of
// input is a change:
//
//   admit ADDRESS SECONDS EMP_NO   admitted for SECONDS from now
//   end ADDRESS
//
// The loop's log goes to standard output, a line each; SIGTERM or SIGINT
// ends it with status 0, SIGHUP has it read all again. A line it cannot
// read is named on standard error and skipped.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "internal/common/split_text.h"
#include "internal/vpnservice/gate/admission_set.h"
#include "internal/vpnservice/gate/gate_loop.h"
#include "internal/vpnservice/gate/memory_feed.h"

namespace {

using vpnservice::MemoryFeed;

bool tell(MemoryFeed& feed, std::string_view line) {
  const std::vector<std::string_view> words = common::splitText(line, ' ');
  if (words.size() < 2) return false;
  const std::optional<common::IpAddress> address = common::parseIpAddress(words[1]);
  if (!address) return false;
  if (words[0] == "end" && words.size() == 2) {
    feed.end(*address);
    return true;
  }
  long long seconds = 0;
  if (words[0] != "admit" || words.size() != 4 ||
      std::from_chars(words[2].data(), words[2].data() + words[2].size(), seconds).ec !=
          std::errc()) {
    return false;
  }
  feed.admit({*address, std::string(words[3]),
              std::chrono::system_clock::now() + std::chrono::seconds(seconds)});
  return true;
}

// Reads the input line by line, on a thread of its own, until its end or
// until the loop stops.
void readInput(MemoryFeed& feed, const vpnservice::GateControl& control) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    pollfd watched[2] = {{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0},
                         {.fd = control.wakeup().fd(), .events = POLLIN, .revents = 0}};
    if (poll(watched, 2, -1) < 0 && errno != EINTR) return;
    if (control.stopping()) return;
    if (watched[0].revents == 0) continue;
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!tell(feed, line))
        std::fprintf(stderr, "gate-test-driver: not a change: %s\n", line.c_str());
    }
  }
}

}  // namespace

int main() {
  auto control = vpnservice::GateControl::make();
  auto feed = MemoryFeed::make();
  for (const vpnproto::Error* error :
       {control ? nullptr : &control.error(), feed ? nullptr : &feed.error()}) {
    if (error) {
      std::fprintf(stderr, "gate-test-driver: %s\n", error->text.c_str());
      return 1;
    }
  }
  if (vpnproto::Status error = (*control)->handleSignals()) {
    std::fprintf(stderr, "gate-test-driver: %s\n", error->text.c_str());
    return 1;
  }
  const vpnservice::GateSettings settings;
  vpnproto::Result<vpnservice::AdmissionSet> set = vpnservice::AdmissionSet::open(settings);
  if (!set) {
    std::fprintf(stderr, "gate-test-driver: %s\n", set.error().text.c_str());
    return 1;
  }
  std::thread input(readInput, std::ref(**feed), std::cref(**control));
  vpnservice::GateLoop loop(*set, **feed, settings, vpnservice::systemClock(),
                            [](std::string_view line) {
                              std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
                              std::fflush(stdout);
                            });
  loop.run(**control);
  input.join();
  return 0;
}
