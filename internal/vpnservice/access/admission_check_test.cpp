#include "internal/vpnservice/access/admission_check.h"

#include <gtest/gtest.h>

#include "internal/vpnservice/manual_clock.h"

namespace vpnservice {
namespace {

using std::chrono::seconds;

const WallTime kNow = WallTime(seconds(1'800'000'000));

class AdmissionCheckTest : public testing::Test {
 protected:
  AdmissionCheckTest() {
    time.setWall(kNow);
    StoredAdmission admitted;
    admitted.admission = {*common::parseIpAddress("2001:db8::7"), "E1001", kNow + seconds(90)};
    StoredAdmission odd = admitted;
    odd.admission = {*common::parseIpAddress("192.0.2.7"), "工号%1", kNow + seconds(30)};
    table.replace({{admitted, odd}, 1, 2});
  }
  HttpAnswer ask(std::string target) {
    return check.answer(HttpRequest{"GET", target, "/admission", {}, {}});
  }

  ManualClock time;
  AdmissionTable table{10, time.clock()};
  AdmissionCheck check{table};
};

TEST_F(AdmissionCheckTest, AnAdmittedAddressIsAnsweredWithItsEmployeeAndEnd) {
  for (const char* target :
       {"/admission?address=2001:db8::7", "/admission?address=2001%3Adb8%3A%3a7",
        "/admission?address=2001:db8:0:0:0:0:0:7"}) {
    const HttpAnswer answer = ask(target);
    EXPECT_EQ(answer.status, 204) << target;
    EXPECT_EQ(answer.headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Cache-Control", "no-store"},
                                  {"Gatepass-Emp-No", "E1001"},
                                  {"Gatepass-Until", "2027-01-15T08:01:30Z"}}));
    EXPECT_EQ(answer.bodyText(), "");
  }
  // A number beyond visible ASCII reaches the header percent-encoded.
  const HttpAnswer odd = ask("/admission?address=::ffff:192.0.2.7");
  EXPECT_EQ(odd.status, 204);
  EXPECT_EQ(odd.header("Gatepass-Emp-No"), "%E5%B7%A5%E5%8F%B7%251");
  EXPECT_EQ(odd.header("Gatepass-Until"), "2027-01-15T08:00:30Z");
}

TEST_F(AdmissionCheckTest, AnAddressWithoutALiveAdmissionIsRefused) {
  for (const char* target : {"/admission?address=2001:db8::8", "/admission?address=192.0.2.8"}) {
    const HttpAnswer answer = ask(target);
    EXPECT_EQ(answer.status, 403) << target;
    EXPECT_EQ(answer.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
    EXPECT_EQ(answer.bodyText(), "");
  }
  time.advance(seconds(30));
  EXPECT_EQ(ask("/admission?address=192.0.2.7").status, 403);
}

TEST_F(AdmissionCheckTest, AQueryThatIsNotExactlyOneAddressIsABadRequest) {
  for (const char* target :
       {"/admission", "/admission?", "/admission?address=", "/admission?address=192.0.2",
        "/admission?addr=192.0.2.7", "/admission?address=192.0.2.7&address=192.0.2.8",
        "/admission?x=1&address=192.0.2.7", "/admission?address=fe80::1%25eth0",
        "/admission?address=192.0.2.0/24", "/admission?address=192.0.2.7%",
        "/admission?address=192.0.2.7%2", "/admission?address=%zz", "/admission?address=host",
        "/admission?address= 192.0.2.7", "/admission?address=192.0.2.07"}) {
    const HttpAnswer answer = ask(target);
    EXPECT_EQ(answer.status, 400) << target;
    EXPECT_EQ(
        answer.bodyText(),
        R"({"admitted":false,"error":"the query must be address=IP, one IPv4 or IPv6 address"})")
        << target;
  }
}

}  // namespace
}  // namespace vpnservice
