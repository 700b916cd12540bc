#include "internal/vpnservice/access/admission_table.h"

#include <gtest/gtest.h>

#include "internal/vpnservice/manual_clock.h"

namespace vpnservice {
namespace {

using std::chrono::seconds;

common::IpAddress ip(std::string_view text) { return *common::parseIpAddress(text); }

class AdmissionTableTest : public testing::Test {
 protected:
  WallTime in(int s) { return start + seconds(s); }
  StoredAdmission row(std::string_view address, std::string empNo, int end, std::int64_t change,
                      std::optional<AdmissionEndCause> ended = std::nullopt) {
    return StoredAdmission{{ip(address), std::move(empNo), in(end)}, in(0), ended, change};
  }
  std::optional<Admission> find(std::string_view address) { return table.find(ip(address)); }

  ManualClock time;
  const WallTime start = time.clock()();
  AdmissionTable table{3, time.clock()};
};

TEST_F(AdmissionTableTest, AnAdmissionIsFoundByItsExactAddressUntilItsEnd) {
  table.replace({{row("192.0.2.1", "E1", 60, 1), row("2001:db8::1", "E2", 30, 2)}, 2, 2});
  EXPECT_EQ(find("192.0.2.1"), (Admission{ip("192.0.2.1"), "E1", in(60)}));
  EXPECT_EQ(find("::ffff:192.0.2.1"), (Admission{ip("192.0.2.1"), "E1", in(60)}));
  EXPECT_EQ(find("2001:db8::1"), (Admission{ip("2001:db8::1"), "E2", in(30)}));
  EXPECT_EQ(find("2001:db8::2"), std::nullopt);
  EXPECT_EQ(find("192.0.2.2"), std::nullopt);
  // Refused the moment its end comes, before anything drops it.
  time.advance(seconds(30));
  EXPECT_EQ(find("2001:db8::1"), std::nullopt);
  EXPECT_EQ(table.counts().live, 2u);
  table.dropLapsed();
  EXPECT_EQ(table.counts().live, 1u);
  EXPECT_EQ(table.counts().lapsed, 1u);
}

TEST_F(AdmissionTableTest, ChangesGrantRenewAndEndWithTheirCauseCounted) {
  table.replace({{row("192.0.2.1", "E1", 60, 1)}, 1, 1});
  table.apply({{row("192.0.2.1", "E2", 90, 2), row("192.0.2.2", "E1", 60, 3),
                row("192.0.2.3", "E1", 60, 4)},
               4,
               false});
  EXPECT_EQ(find("192.0.2.1"), (Admission{ip("192.0.2.1"), "E2", in(90)}));
  table.apply({{row("192.0.2.2", "E1", 60, 5, AdmissionEndCause::kRevoked),
                row("192.0.2.3", "E1", 60, 6, AdmissionEndCause::kDisabled),
                row("192.0.2.9", "E1", 60, 7, AdmissionEndCause::kEnded)},
               7,
               false});
  EXPECT_EQ(find("192.0.2.2"), std::nullopt);
  EXPECT_EQ(find("192.0.2.3"), std::nullopt);
  const AdmissionTable::Counts counts = table.counts();
  EXPECT_EQ(counts.live, 1u);
  // An end of an address it did not hold is not counted.
  EXPECT_EQ(counts.ended, (std::array<std::uint64_t, 3>{0, 1, 1}));
}

// A grant of this instance's is held at once, and neither a read that began
// before it nor one of the same change undoes or repeats it.
TEST_F(AdmissionTableTest, AGrantNotedHereWinsOverOlderChangesOfItsAddress) {
  table.replace({{}, 5, 0});
  table.noteGranted(row("192.0.2.1", "E1", 60, 7));
  EXPECT_EQ(find("192.0.2.1"), (Admission{ip("192.0.2.1"), "E1", in(60)}));
  table.apply({{row("192.0.2.1", "E2", 30, 6, AdmissionEndCause::kRevoked)}, 6, false});
  EXPECT_EQ(find("192.0.2.1"), (Admission{ip("192.0.2.1"), "E1", in(60)}));
  table.replace({{}, 6, 0});
  EXPECT_EQ(find("192.0.2.1"), (Admission{ip("192.0.2.1"), "E1", in(60)}));
  table.apply({{row("192.0.2.1", "E1", 60, 8, AdmissionEndCause::kRevoked)}, 8, false});
  EXPECT_EQ(find("192.0.2.1"), std::nullopt);
  // Read past already: the note comes late and changes nothing.
  table.noteGranted(row("192.0.2.1", "E1", 60, 8));
  EXPECT_EQ(find("192.0.2.1"), std::nullopt);
  EXPECT_EQ(table.counts().granted, 2u);
}

// Past its bound, the table keeps those that end last: the one that ends
// first gives way, and a newcomer that ends sooner still is not kept.
TEST_F(AdmissionTableTest, PastItsBoundTheAdmissionThatEndsFirstIsDroppedAndRefused) {
  table.replace({{row("192.0.2.1", "E1", 50, 1), row("192.0.2.2", "E1", 40, 2),
                  row("192.0.2.3", "E1", 30, 3)},
                 3,
                 5});
  EXPECT_EQ(table.counts().dropped, 2u);
  table.apply({{row("192.0.2.4", "E1", 60, 4)}, 4, false});
  EXPECT_EQ(find("192.0.2.3"), std::nullopt);
  EXPECT_TRUE(find("192.0.2.4"));
  table.apply({{row("192.0.2.5", "E1", 20, 5)}, 5, false});
  EXPECT_EQ(find("192.0.2.5"), std::nullopt);
  // A renewal of one held takes no more room.
  table.apply({{row("192.0.2.2", "E1", 70, 6)}, 6, false});
  EXPECT_TRUE(find("192.0.2.1") && find("192.0.2.2") && find("192.0.2.4"));
  const AdmissionTable::Counts counts = table.counts();
  EXPECT_EQ(counts.live, 3u);
  EXPECT_EQ(counts.dropped, 4u);
}

}  // namespace
}  // namespace vpnservice
