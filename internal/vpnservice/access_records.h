// AccessRecords keeps what the risk notice tells employees that the service
// records: for each request, its time, the source IP address as the service
// saw it, the action, the device description that a "hello" carried and the
// employee number that a "login" named, with the answer's status. Never a
// password. Records are held in memory only, for the last hour: older ones
// are dropped whenever records are added or read, and at most kMaxRecords
// are held (the oldest go first). Safe to use from several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "internal/vpnproto/records.h"
#include "internal/vpnservice/clock.h"

namespace vpnservice {

struct AccessRecord {
  TimePoint Time;
  std::string IP;
  std::string Action;
  vpnproto::Device Device;
  std::string EmpNo;
  int Status = 0;
};

class AccessRecords {
 public:
  static constexpr std::chrono::hours kRetention{1};
  static constexpr std::size_t kMaxRecords = 100000;

  explicit AccessRecords(Clock clock);

  // Keeps the record, stamped with the current time.
  void add(AccessRecord record);

  // The records of the last hour, oldest first.
  std::vector<AccessRecord> recent();

 private:
  void dropOld(TimePoint now);

  Clock clock_;
  std::mutex mutex_;
  std::deque<AccessRecord> records_;
};

}  // namespace vpnservice
