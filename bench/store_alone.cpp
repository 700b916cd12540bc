// What the store alone commits, which bounds keep-alive hellos
// (bench/service):
//
//   store_alone DATABASE SECONDS BATCH
//
// A hello is answered only once its record is stored, so CLIENTS clients,
// each waiting for its answer before its next hello, never have more than
// CLIENTS records to write at once. This writes records as hellos make them,
// BATCH to a transaction, from one thread, through the store the service
// uses, with nothing else in the loop: no TLS, no HTTP, no thread handing
// work to another. No service on the same store answers BATCH clients'
// hellos faster than the records/s it prints.
//
// DATABASE is migrated first, as serve's --database. Prints one line of JSON.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace {

using Clock = std::chrono::steady_clock;

int fail(const std::string& what) {
  std::fprintf(stderr, "store_alone: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[2]) <= 0 || std::atoi(argv[3]) <= 0) {
    std::fprintf(stderr, "usage: store_alone DATABASE SECONDS BATCH\n");
    return 2;
  }
  const int seconds = std::atoi(argv[2]);
  const std::size_t batch = static_cast<std::size_t>(std::atoi(argv[3]));
  auto store = vpnservice::openStore(argv[1], vpnservice::StoreSettings{});
  if (!store) return fail(store.error().text);
  if (vpnproto::Status status = (*store)->migrate()) return fail(status->text);

  // The device the load's hellos describe, each client from its own
  // address (127.0.0.3 and up), as bench/service's clients.
  std::vector<vpnservice::AccessRecord> records(batch);
  for (std::size_t i = 0; i < batch; ++i) {
    records[i].sourceAddress = "127.0.0." + std::to_string(3 + i);
    records[i].device = {"linux", "amd64", "bench", "u", "U", "1000", "1000", "Linux"};
  }
  std::vector<const vpnservice::AccessRecord*> pointers;
  for (const vpnservice::AccessRecord& record : records) pointers.push_back(&record);
  const vpnservice::RecordLimits limits;

  long commits = 0;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(seconds);
  Clock::time_point now = start;
  while (now < end) {
    for (vpnservice::AccessRecord& record : records) record.time = std::chrono::system_clock::now();
    for (const auto& stored : (*store)->addRecords(pointers, limits)) {
      if (!stored) return fail(stored.error().text);
    }
    ++commits;
    now = Clock::now();
  }
  const double elapsed = std::chrono::duration<double>(now - start).count();
  std::printf("{\"batch\":%zu,\"commits\":%ld,\"records_per_s\":%.1f,\"us_per_commit\":%.1f}\n",
              batch, commits, static_cast<double>(commits) * static_cast<double>(batch) / elapsed,
              elapsed * 1e6 / static_cast<double>(commits));
  return 0;
}
