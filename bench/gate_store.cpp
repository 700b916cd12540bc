// The gate's targets with the store in the loop, on SQLite or PostgreSQL:
// a full sync of many admissions from the store into the kernel's sets,
// and single changes from their commit to the kernel.
//
//   build/gate_store DATABASE [ADMISSIONS [CHANGES]]    (10000 and 200 by default)
//
// DATABASE is a SQLite file that does not exist yet, or the postgresql://
// URL of an empty database. The store is migrated and ADMISSIONS
// admissions granted through it, as logins grant them (endCheck), before
// anything is timed. It runs in a network namespace of its own (a user
// namespace too but for root), which it makes itself, so it never touches
// the machine's own packet filter.
//
// The gate's side is what `gatepass-service gate` runs: the store opened
// for reading with GateSettings, a StoreFeed, an AdmissionSet. The full
// sync is the feed's readAll and the set's replace, from the read's call
// to the kernel's commit, into empty sets and then over full ones. The
// changes go through GateLoop while another store, as an instance would,
// commits a grant of a new address or a revoke, alternately: each is timed
// from the commit's return to the first moment another libnftables context
// finds the element there, or gone. Before each commit a random wait of up
// to the SQLite poll interval, so that commits fall anywhere in the poll's
// round. Prints one table; asserts nothing.
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/gate_bench.h"
#include "internal/vpnservice/gate/admission_set.h"
#include "internal/vpnservice/gate/gate_loop.h"
#include "internal/vpnservice/gate/store_feed.h"
#include "internal/vpnservice/store/store.h"
#include "tests/support/gate_sets.h"
#include "tests/support/network_namespace.h"

namespace {

using namespace vpnservice;
using namespace gatebench;
using Steady = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr const char* kEmpNo = "E0";

int fail(const std::string& text) {
  std::fprintf(stderr, "gate_store: %s\n", text.c_str());
  return 1;
}

vpnproto::Status grant(Store& store, const common::IpAddress& address) {
  const WallTime now = std::chrono::system_clock::now();
  CheckEnd login;
  login.grant = AdmissionGrant{address, kEmpNo, now, now + std::chrono::hours(1)};
  vpnproto::Result<CheckEnded> ended = store.endCheck(login);
  if (!ended) return ended.error();
  if (!ended->granted) return vpnproto::Error{"no admission granted"};
  return std::nullopt;
}

vpnproto::Status revoke(Store& store, const common::IpAddress& address) {
  vpnproto::Result<std::int64_t> ended = store.endAdmissions(
      {AdmissionEndCause::kRevoked, address, std::nullopt, std::chrono::system_clock::now()});
  if (!ended) return ended.error();
  if (*ended != 1) return vpnproto::Error{"no admission revoked"};
  return std::nullopt;
}

// The store as an instance has it, migrated and filled.
vpnproto::Result<std::unique_ptr<Store>> filledStore(const std::string& database, int count) {
  vpnproto::Result<std::unique_ptr<Store>> store = openStore(database, StoreSettings{});
  if (!store) return store;
  if (vpnproto::Status error = (*store)->migrate()) return std::unexpected(*error);
  if (vpnproto::Status error = (*store)->addAccount({kEmpNo, "Bench", "R&D", "", false})) {
    return std::unexpected(*error);
  }
  for (int i = 0; i < count; ++i) {
    if (vpnproto::Status error = grant(**store, nthAddress(i))) return std::unexpected(*error);
  }
  return store;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: gate_store DATABASE [ADMISSIONS [CHANGES]]");
  const std::string database = argv[1];
  const bool postgres = database.starts_with("postgres");
  const int count = parseCount(argc > 2 ? argv[2] : nullptr, 10000);
  const int changes = parseCount(argc > 3 ? argv[3] : nullptr, 200);
  if (vpnproto::Status error = enterNetworkNamespace()) {
    return fail("cannot make a user and network namespace: " + error->text);
  }
  vpnproto::Result<std::unique_ptr<Store>> writer = filledStore(database, count);
  if (!writer) return fail(writer.error().text);

  // The gate's side, as the command opens it.
  const GateSettings settings;
  StoreSettings reading;
  reading.admissionPollInterval = settings.sqlitePollInterval;
  reading.postgresConnections = settings.postgresConnections;
  vpnproto::Result<std::unique_ptr<Store>> store = openStore(database, reading, StoreUse::kReading);
  vpnproto::Result<AdmissionSet> set = AdmissionSet::open(settings);
  vpnproto::Result<NftContext> looker = NftContext::open();
  if (!store) return fail(store.error().text);
  if (!set) return fail(set.error().text);
  if (!looker) return fail(looker.error().text);
  std::mutex logged;
  std::vector<std::string> log;
  const auto logLine = [&](std::string_view line) {
    std::lock_guard lock(logged);
    log.emplace_back(line);
  };
  StoreFeed feed(**store, settings.maxAdmissions, systemClock(), logLine);

  // The full sync: into empty sets, then five times over full ones.
  std::vector<double> syncs;
  std::vector<double> reads;
  for (int run = 0; run < 6; ++run) {
    const auto start = Steady::now();
    vpnproto::Result<std::vector<Admission>> all = feed.readAll();
    if (!all) return fail(all.error().text);
    reads.push_back(Millis(Steady::now() - start).count());
    if (all->size() != static_cast<std::size_t>(count)) {
      return fail("the store read " + std::to_string(all->size()) + " admissions");
    }
    if (vpnproto::Status error = set->replace(*all, std::chrono::system_clock::now())) {
      return fail(error->text);
    }
    syncs.push_back(Millis(Steady::now() - start).count());
  }
  if (vpnproto::Status error = gatebench::expectHeld(*looker, count)) return fail(error->text);

  // Single changes through the loop, committed by the writer.
  auto control = GateControl::make();
  if (!control) return fail(control.error().text);
  GateLoop loop(*set, feed, settings, systemClock(), logLine);
  std::thread looping([&] { loop.run(**control); });
  for (bool started = false; !started; std::this_thread::sleep_for(Millis(1))) {
    std::lock_guard lock(logged);
    started = !log.empty();
  }
  std::mt19937 random(29);
  std::uniform_real_distribution<double> pause(0, Millis(settings.sqlitePollInterval).count());
  std::vector<double> grants;
  std::vector<double> ends;
  for (int i = 0; i < changes; ++i) {
    const bool granting = i % 2 == 0;
    const common::IpAddress address = granting ? nthAddress(count + i) : nthAddress(i);
    std::this_thread::sleep_for(Millis(pause(random)));
    if (vpnproto::Status error = granting ? grant(**writer, address) : revoke(**writer, address)) {
      (*control)->stop();
      looping.join();
      return fail(error->text);
    }
    const auto committed = Steady::now();
    while (present(*looker, address) != granting) std::this_thread::sleep_for(Millis(0.1));
    (granting ? grants : ends).push_back(Millis(Steady::now() - committed).count());
  }
  (*control)->stop();
  looping.join();
  for (const std::string& line : log) {
    if (line.find("read in full") == std::string::npos) return fail("the gate said: " + line);
  }

  const std::vector<double> readsOverFull(reads.begin() + 1, reads.end());
  std::printf("gate with %s: %d admissions (half IPv4, half IPv6)\n",
              postgres ? "PostgreSQL (notified)" : "SQLite (its counter read every 500 ms)", count);
  printSyncs("full sync from the store into empty sets (once)",
             "full sync from the store over full sets (5 runs)", syncs);
  std::printf("  %-52s %7.1f ms %7.1f ms\n", "  of it the store's read (5 runs)",
              percentile(readsOverFull, 0.5), percentile(readsOverFull, 1));
  printChanges("single changes, from the commit to the kernel", "  of them grants (a login's)",
               "  of them ends (a revoke's)", grants, ends);
  return 0;
}
