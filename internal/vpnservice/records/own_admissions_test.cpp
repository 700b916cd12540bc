#include "internal/vpnservice/records/own_admissions.h"

#include <gtest/gtest.h>

namespace vpnservice {
namespace {

WallTime at(int seconds) {
  return WallTime(std::chrono::seconds(1'800'000'000) + std::chrono::seconds(seconds));
}

StoredAdmission row(std::string_view address, std::string empNo, int since, int end,
                    std::optional<AdmissionEndCause> ended = std::nullopt) {
  return {{*common::parseIpAddress(address), std::move(empNo), at(end)}, at(since), ended, 1};
}

TEST(OwnAdmissionsView, ShowsTheEmployeesLiveAdmissionsAndNothingElse) {
  const std::vector<StoredAdmission> rows = {
      row("192.0.2.7", "E1001", 0, 3600),
      row("2001:db8::7", "E1001", 10, 3610),
      row("192.0.2.8", "E1002", 20, 3620),                             // another employee's
      row("192.0.2.9", "E1001", 30, 3630, AdmissionEndCause::kEnded),  // ended early
      row("192.0.2.10", "E1001", 0, 100),                              // past its end
  };
  EXPECT_EQ(
      ownAdmissionsView("E1001", rows, at(100)),
      R"({"admissions":[)"
      R"({"address":"192.0.2.7","since":"2027-01-15T08:00:00Z","until":"2027-01-15T09:00:00Z"},)"
      R"({"address":"2001:db8::7","since":"2027-01-15T08:00:10Z","until":"2027-01-15T09:00:10Z"}]})");
  EXPECT_EQ(ownAdmissionsView("E1003", rows, at(100)), R"({"admissions":[]})");
}

}  // namespace
}  // namespace vpnservice
