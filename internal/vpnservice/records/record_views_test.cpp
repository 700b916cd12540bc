/*
 * Checks the two views and their helpers against expected texts, with times set relative to kNow
 * so that no clock is read. The helpers mostly run through tables of input and result. Each view
 * is also compared as one whole JSON string, so an extra, missing or reordered member fails the
 * test. Records come from one builder and are listed oldest first, the order the views need to
 * give newest first.
 */
#include "internal/vpnservice/records/record_views.h"

#include <gtest/gtest.h>

namespace vpnservice {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// 2026-12-16T22:40:00Z
const WallTime kNow = WallTime(seconds(1797460800));

// Gives each record the same device, so a test changes only what it is about. The reason keeps its
// default unless a test sets it.
AccessRecord record(std::int64_t id, WallTime time, std::string address, Outcome outcome,
                    std::string empNo) {
  AccessRecord r;
  r.id = id;
  r.time = time;
  r.sourceAddress = std::move(address);
  r.outcome = outcome;
  r.empNo = std::move(empNo);
  // The values go in by position, so they must follow the order of the device's members, which the
  // expected text of the own view also shows.
  r.device = {"windows", "amd64",      "WS-0042",      "zhangsan",
              "张三",    "S-1-5-21-1", "S-1-5-21-513", "Windows 11 Pro 23H2 (10.0.22631)"};
  return r;
}

// The last four inputs (empty, with a port, one part short, markup) are not addresses and must
// give the question mark. The mapped ::ffff: form must come out as IPv4, and the zone after the
// percent sign must be gone.
TEST(RecordViews, MasksAddressesToTheirNetwork) {
  const struct {
    std::string_view address, masked;
  } cases[] = {
      {"192.0.2.7", "192.0.2.0/24"},
      {"10.1.2.255", "10.1.2.0/24"},
      {"127.0.0.1", "127.0.0.0/24"},
      {"2001:db8:1:2:3::4", "2001:db8:1::/48"},
      {"2001:db8:abcd:ffff:ffff:ffff:ffff:ffff", "2001:db8:abcd::/48"},
      {"::ffff:198.51.100.9", "198.51.100.0/24"},
      {"::1", "::/48"},
      {"fe80::1%eth0", "fe80::/48"},
      {"", "?"},
      {"192.0.2.7:443", "?"},
      {"192.0.2", "?"},
      {"<script>", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskAddress(c.address), c.masked) << c.address;
}

// The literal with \xFF is split before abc because a hex escape takes in every hex digit that
// follows it, and a, b and c are hex digits.
TEST(RecordViews, CutsNamesToOneWholeCharacter) {
  const struct {
    std::string_view text, first;
  } cases[] = {
      {"WS-0042", "W"},
      {"张三", "张"},
      {"\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80"},
      {"\xFF"
       "abc",
       "\xEF\xBF\xBD"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},  // a character cut short
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(firstCharacter(c.text), c.first) << c.text;
}

TEST(RecordViews, GuestViewIsAMaskedSummaryOfTheHour) {
  // This is 21:50, so it falls in the 21:00 slot, while the two records after it fall in the 22:00
  // one.
  AccessRecord refused = record(2, kNow - minutes(50), "2001:db8:7:8::1", Outcome::kRefused, "E2");
  refused.reason = "员工工号或密码错误";
  refused.device.Hostname = "<b>王</b>";
  const std::vector<AccessRecord> records = {
      record(1, kNow - minutes(61), "192.0.2.1", Outcome::kAdmitted, "E1"),  // before the hour
      refused,
      record(3, kNow - minutes(5), "192.0.2.77", Outcome::kAdmitted, "E1"),
      record(4, kNow - minutes(1), "192.0.2.78", Outcome::kNoLogin, ""),
  };
  EXPECT_EQ(
      guestView(records, kNow - hours(1), kNow),
      R"({"since":"2026-12-16T21:40:00Z","until":"2026-12-16T22:40:00Z",)"
      R"("counts":{"total":3,"admitted":1,"refused":1,"throttled":0,"none":1},)"
      R"("hours":[{"hour":"2026-12-16T21:00:00Z","total":1,"admitted":0,"refused":1,"throttled":0,"none":0},)"
      R"({"hour":"2026-12-16T22:00:00Z","total":2,"admitted":1,"refused":0,"throttled":0,"none":1}],)"
      R"("records":[)"
      R"({"time":"2026-12-16T22:39:00Z","network":"192.0.2.0/24","outcome":"none",)"
      R"("device":{"os":"windows","arch":"amd64","hostname":"W","username":"z"}},)"
      R"({"time":"2026-12-16T22:35:00Z","network":"192.0.2.0/24","outcome":"admitted",)"
      R"("device":{"os":"windows","arch":"amd64","hostname":"W","username":"z"}},)"
      R"({"time":"2026-12-16T21:50:00Z","network":"2001:db8:7::/48","outcome":"refused",)"
      R"("device":{"os":"windows","arch":"amd64","hostname":"\u003c","username":"z"}}]})");
}

TEST(RecordViews, OwnViewHoldsEveryFieldOfOnlyThatEmployeesRecords) {
  const StoredAccount account{"E1", "张三", "研发部", "pbkdf2-sha256$1$c2FsdA$aGFzaA", false};
  AccessRecord failed = record(5, kNow - minutes(20), "198.51.100.4", Outcome::kRefused, "E1");
  failed.reason = "员工工号或密码错误";
  // Only the second survives: the first is a minute too old, the third has a number that merely
  // starts with E1, and the last has none.
  const std::vector<AccessRecord> records = {
      record(1, kNow - minutes(61), "192.0.2.1", Outcome::kAdmitted, "E1"),  // before the hour
      failed,
      record(6, kNow - minutes(10), "192.0.2.9", Outcome::kAdmitted, "E10"),  // another employee
      record(7, kNow - minutes(9), "192.0.2.9", Outcome::kNoLogin, ""),
  };
  // The last literal uses the delimiter x because its text holds a parenthesis followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(ownView(account, records, kNow - hours(1), kNow),
            R"({"emp_no":"E1","name":"张三","department":"研发部",)"
            R"("since":"2026-12-16T21:40:00Z","until":"2026-12-16T22:40:00Z",)"
            R"("records":[{"id":5,"time":"2026-12-16T22:20:00Z","address":"198.51.100.4",)"
            R"("outcome":"refused","reason":"员工工号或密码错误","emp_no":"E1",)"
            R"("device":{"os":"windows","arch":"amd64","hostname":"WS-0042","username":"zhangsan",)"
            R"("name":"张三","uid":"S-1-5-21-1","gid":"S-1-5-21-513",)"
            R"x("uname":"Windows 11 Pro 23H2 (10.0.22631)"}}]})x");
}

TEST(RecordViews, WritesTimesInUtc) {
  EXPECT_EQ(utcText(kNow), "2026-12-16T22:40:00Z");
  EXPECT_EQ(utcText(WallTime(seconds(0))), "1970-01-01T00:00:00Z");
  // One millisecond before March in a leap year: the fraction must be dropped, not rounded up into
  // the next day.
  EXPECT_EQ(utcText(WallTime(seconds(951868799)) + std::chrono::milliseconds(999)),
            "2000-02-29T23:59:59Z");
}

TEST(RecordViews, GuestSummaryCountsAllButShowsOnlyTheNewestBoundedRecords) {
  std::vector<AccessRecord> records;
  for (int i = 0; i < 5; ++i) {
    // The times run from 21:50 to 21:54, so with a bound of two the records of 21:54 and 21:53 are
    // listed and 21:52 is the first left out.
    records.push_back(record(i, kNow - minutes(50 - i), "192.0.2.7", Outcome::kNoLogin, ""));
    records.back().device.OS = std::string(256, '<');
    records.back().device.Arch = "a张b";
  }
  const std::string view = guestView(records, kNow - hours(1), kNow, {2, 13});
  EXPECT_NE(view.find(R"("counts":{"total":5,)"), std::string::npos) << view;
  // Two records, the newest; "<" is six bytes as JSON, so two of them fit.
  EXPECT_NE(view.find(R"("records":[{"time":"2026-12-16T21:54:00Z",)"), std::string::npos) << view;
  EXPECT_NE(view.find(R"({"os":"\u003c\u003c","arch":"a张b",)"), std::string::npos) << view;
  EXPECT_EQ(view.find("21:52:00Z\",\"network"), std::string::npos) << view;
  std::size_t shown = 0;
  for (std::size_t at = 0; (at = view.find("\"network\"", at)) != std::string::npos; ++at) ++shown;
  EXPECT_EQ(shown, 2u);
}

// The limit is inclusive: "<<<" keeps two characters at 12 bytes but one at 11. For "张三" at 5, the
// first character takes three bytes and the second would make six, so it is left out whole.
TEST(RecordViews, CutsATextSoThatItsJsonFormFits) {
  const struct {
    std::string_view text;
    std::size_t maxBytes;
    std::string_view kept;
  } cases[] = {
      {"abcdef", 4, "abcd"}, {"<<<", 12, "<<"},  {"<<<", 11, "<"},         {"张三", 5, "张"},
      {"a\"b", 3, "a\""},    {"abc", 10, "abc"}, {"\xFF\xFEz", 6, "\xFF"},  // a stray byte is
                                                                            // written as \\ufffd,
                                                                            // six bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutForJson(c.text, c.maxBytes), c.kept) << c.text << " " << c.maxBytes;
  }
}

}  // namespace
}  // namespace vpnservice
