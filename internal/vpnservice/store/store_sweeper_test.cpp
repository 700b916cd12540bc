#include "internal/vpnservice/store/store_sweeper.h"

#include <gtest/gtest.h>

#include "internal/vpnservice/store/manual_clock.h"
#include "internal/vpnservice/store/temp_store.h"

namespace vpnservice {
namespace {

TEST(StoreSweeper, DeletesRecordsOlderThanAnHourOrDatedAheadAtOnce) {
  ManualClock time;
  TempStore store;
  const TimePoint now = time.clock()();
  // Written before the clock was stepped back by an hour, the third would
  // otherwise stay for two.
  for (const auto age : {std::chrono::minutes(61), std::chrono::minutes(59),
                         -std::chrono::minutes(60), -std::chrono::minutes(1)}) {
    AccessRecord record;
    record.time = now - age;
    record.sourceAddress = "192.0.2.1";
    ASSERT_TRUE(store->addRecord(record, RecordLimits{}).has_value());
  }
  {
    // The first sweep runs as the sweeper starts; the destructor waits for it.
    StoreSweeper sweeper(*store, time.clock(), std::chrono::minutes(1), {});
  }
  const std::vector<AccessRecord> kept = *store->recordsSince(TimePoint{});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].time,
            std::chrono::floor<std::chrono::microseconds>(now) - std::chrono::minutes(59));
  EXPECT_EQ(kept[1].time,
            std::chrono::floor<std::chrono::microseconds>(now) + std::chrono::minutes(1));
}

}  // namespace
}  // namespace vpnservice
