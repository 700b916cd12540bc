#include "internal/vpnservice/store/store_sweeper.h"

#include <gtest/gtest.h>

#include "internal/vpnservice/manual_clock.h"
#include "tests/support/temp_store.h"

namespace vpnservice {
namespace {

using std::chrono::minutes;

// Stores a record of each age, lets the sweeper's first sweep run, and
// returns the ages of the records it kept, oldest first.
std::vector<minutes> agesKept(const StoreSettings& settings, std::vector<minutes> ages) {
  ManualClock time;
  TempStore store;
  const WallTime now = std::chrono::floor<std::chrono::microseconds>(time.clock()());
  for (const minutes age : ages) {
    AccessRecord record;
    record.time = now - age;
    record.sourceAddress = "192.0.2.1";
    EXPECT_TRUE(store->addRecord(record, RecordLimits{}).has_value());
  }
  {
    // The first sweep runs as the sweeper starts; the destructor waits for it.
    StoreSweeper sweeper(*store, time.clock(), settings, {});
  }
  const vpnproto::Result<std::vector<AccessRecord>> records = store->recordsSince(WallTime{});
  EXPECT_TRUE(records.has_value());
  std::vector<minutes> kept;
  for (const AccessRecord& record : records.value_or(std::vector<AccessRecord>{}))
    kept.push_back(std::chrono::duration_cast<minutes>(now - record.time));
  return kept;
}

TEST(StoreSweeper, DeletesRecordsOlderThanAnHourOrDatedAheadAtOnce) {
  // Written before the clock was stepped back by an hour, the third would
  // otherwise stay for two.
  EXPECT_EQ(agesKept(StoreSettings{}, {minutes(61), minutes(59), -minutes(60), -minutes(1)}),
            (std::vector{minutes(59), -minutes(1)}));
}

TEST(StoreSweeper, KeepsRecordsAsLongAsItsSettingsSay) {
  StoreSettings settings;
  settings.recordRetention = std::chrono::hours(2);
  settings.futureRecordTolerance = minutes(10);
  EXPECT_EQ(agesKept(settings, {minutes(121), minutes(119), -minutes(11), -minutes(9)}),
            (std::vector{minutes(119), -minutes(9)}));
}

}  // namespace
}  // namespace vpnservice
