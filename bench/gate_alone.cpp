// The gate's targets, measured without a store: a full sync of many
// admissions into the kernel's sets, and single changes from the moment a
// feed hands them on to the moment the kernel holds them.
//
//   build/gate_alone [ADMISSIONS [CHANGES]]    (10000 and 200 by default)
//
// It runs in a user and network namespace of its own, which it makes
// itself, so it never touches the machine's own packet filter. The full
// sync is AdmissionSet::replace, from the call to the kernel's commit, into
// empty sets and then over full ones. The changes go through the gate's
// loop (GateLoop) fed by a MemoryFeed that already holds ADMISSIONS: each
// is timed from the feed's admit or end (where a store-backed feed would
// see the store's commit) to the first moment another libnftables context
// finds the element there, or gone; half are grants of new addresses, half
// ends. Prints one table; asserts nothing.
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/gate_bench.h"
#include "internal/vpnservice/gate/admission_set.h"
#include "internal/vpnservice/gate/gate_loop.h"
#include "internal/vpnservice/gate/memory_feed.h"
#include "tests/support/gate_sets.h"
#include "tests/support/network_namespace.h"

namespace {

using namespace vpnservice;
using namespace gatebench;
using Steady = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

std::vector<Admission> admissions(int count, std::chrono::seconds lifetime) {
  std::vector<Admission> all;
  const auto end = std::chrono::system_clock::now() + lifetime;
  for (int i = 0; i < count; ++i) all.push_back({nthAddress(i), "E" + std::to_string(i), end});
  return all;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "gate_alone: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = parseCount(argc > 1 ? argv[1] : nullptr, 10000);
  const int changes = parseCount(argc > 2 ? argv[2] : nullptr, 200);
  if (vpnproto::Status error = enterNetworkNamespace()) {
    return fail("cannot make a user and network namespace: " + error->text);
  }
  const GateSettings settings;
  vpnproto::Result<AdmissionSet> set = AdmissionSet::open(settings);
  vpnproto::Result<NftContext> looker = NftContext::open();
  if (!set) return fail(set.error().text);
  if (!looker) return fail(looker.error().text);

  // The full sync: into empty sets, then five times over full ones.
  std::vector<double> syncs;
  for (int run = 0; run < 6; ++run) {
    const std::vector<Admission> all = admissions(count, std::chrono::seconds(3600 - run));
    const auto start = Steady::now();
    if (vpnproto::Status error = set->replace(all, std::chrono::system_clock::now())) {
      return fail(error->text);
    }
    syncs.push_back(Millis(Steady::now() - start).count());
  }
  if (vpnproto::Status error = gatebench::expectHeld(*looker, count)) return fail(error->text);

  // Single changes through the loop.
  auto feed = MemoryFeed::make();
  auto control = GateControl::make();
  if (!feed) return fail(feed.error().text);
  if (!control) return fail(control.error().text);
  for (const Admission& admission : admissions(count, std::chrono::hours(1))) {
    (*feed)->admit(admission);
  }
  std::mutex logged;
  std::vector<std::string> log;
  GateLoop loop(*set, **feed, settings, systemClock(), [&](std::string_view line) {
    std::lock_guard lock(logged);
    log.emplace_back(line);
  });
  std::thread looping([&] { loop.run(**control); });
  for (bool started = false; !started; std::this_thread::sleep_for(Millis(1))) {
    std::lock_guard lock(logged);
    started = !log.empty();
  }
  std::vector<double> grants;
  std::vector<double> ends;
  for (int i = 0; i < changes; ++i) {
    const bool grant = i % 2 == 0;
    const common::IpAddress address = grant ? nthAddress(count + i) : nthAddress(i);
    const auto start = Steady::now();
    if (grant) {
      (*feed)->admit({address, "E0", std::chrono::system_clock::now() + std::chrono::hours(1)});
    } else {
      (*feed)->end(address);
    }
    while (present(*looker, address) != grant) std::this_thread::sleep_for(Millis(0.1));
    (grant ? grants : ends).push_back(Millis(Steady::now() - start).count());
    std::this_thread::sleep_for(Millis(5));  // so that each change goes alone
  }
  (*control)->stop();
  looping.join();
  for (const std::string& line : log) {
    if (line.find("read in full") == std::string::npos) return fail("the loop said: " + line);
  }

  std::printf("gate: %d admissions (half IPv4, half IPv6), in a network namespace of its own\n",
              count);
  printSyncs("full sync into empty sets (once)", "full sync over full sets (5 runs)", syncs);
  printChanges("single changes, from the feed to the kernel", "  of them grants", "  of them ends",
               grants, ends);
  return 0;
}
