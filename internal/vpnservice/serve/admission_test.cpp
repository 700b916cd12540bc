// The service as a process: a login from an address admits that address
// for the gateways' check on the internal listener, answered from memory
// with no store call per check, and counted in the metrics.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/service_process.h"

namespace vpnservice {
namespace {

using testsupport::bodyOf;
using testsupport::loginFrom;
using testsupport::metricValue;
using testsupport::plainRequest;
using testsupport::ServiceProcess;

std::string checkRequest(std::string_view address) {
  return "GET /admission?address=" + std::string(address) +
         " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

// Every store call's count in a metrics text, by call.
std::map<std::string, double> storeCalls(const std::string& metrics) {
  std::map<std::string, double> calls;
  const std::regex series(R"re(gatepass_store_call_seconds_count\{call="([A-Za-z]+)"\} (\S+))re");
  std::istringstream lines(metrics);
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (std::regex_match(line, found, series)) calls[found[1]] = std::stod(found[2]);
  }
  return calls;
}

TEST(ServeAdmission, ALoginAdmitsItsAddressForTheGatewaysCheckAndSaysUntilWhen) {
  ServiceProcess service({"--health-listen", "0", "--admission-lifetime", "600"}, {"TZ=CST-8"});
  ASSERT_TRUE(service.started());
  const int port = testsupport::healthPort(service);
  EXPECT_TRUE(plainRequest(port, checkRequest("127.0.0.9")).starts_with("HTTP/1.1 403 "));

  const auto [status, body] = loginFrom(service, "127.0.0.9");
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  const std::regex message(
      R"re(\{"message":"准入成功，本机地址 127\.0\.0\.9 已获准访问，有效期至 )re"
      R"re(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\+08:00。","emp_no":"E1001",.*)re");
  EXPECT_TRUE(std::regex_match(body, message)) << body;

  const std::string admitted = plainRequest(port, checkRequest("127.0.0.9"));
  EXPECT_TRUE(admitted.starts_with("HTTP/1.1 204 No Content\r\n")) << admitted;
  EXPECT_NE(admitted.find("\r\nGatepass-Emp-No: E1001\r\n"), std::string::npos) << admitted;
  EXPECT_EQ(admitted.find("Content-Length"), std::string::npos) << admitted;
  EXPECT_TRUE(std::regex_search(
      admitted, std::regex(R"(\r\nGatepass-Until: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\r\n)")))
      << admitted;
  EXPECT_TRUE(plainRequest(port, checkRequest("127.0.0.10")).starts_with("HTTP/1.1 403 "));
  EXPECT_TRUE(plainRequest(port, checkRequest("127.0.0.9%25lo")).starts_with("HTTP/1.1 400 "));
}

TEST(ServeAdmission, ChecksCallNoStoreAndWriteNoLogLineButAreCounted) {
  ServiceProcess service({"--health-listen", "0"});
  ASSERT_TRUE(service.started());
  const int port = testsupport::healthPort(service);
  ASSERT_EQ(loginFrom(service, "127.0.0.9").first, "HTTP/1.1 200 OK");
  const std::string metrics = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::map<std::string, double> before = storeCalls(bodyOf(plainRequest(port, metrics)));
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(plainRequest(port, checkRequest(i % 2 ? "127.0.0.9" : "127.0.0.10"))
                    .starts_with(i % 2 ? "HTTP/1.1 204 " : "HTTP/1.1 403 "));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string after = bodyOf(plainRequest(port, metrics));
  // Only the reader's look at the counter, once a second, and the records
  // counted for each /metrics.
  std::map<std::string, double> moved = storeCalls(after);
  for (const auto& [call, count] : before) moved[call] -= count;
  EXPECT_LE(moved["admissionChangesSince"], seconds + 2);
  moved.erase("admissionChangesSince");
  EXPECT_EQ(moved["countRecords"], 1);
  moved.erase("countRecords");
  for (const auto& [call, count] : moved) EXPECT_EQ(count, 0) << call;

  EXPECT_EQ(metricValue(after, R"(gatepass_requests_total{listener="health",action="admission",)"
                               R"(status="204"})"),
            100);
  EXPECT_EQ(metricValue(after, R"(gatepass_requests_total{listener="health",action="admission",)"
                               R"(status="403"})"),
            100);
  EXPECT_EQ(metricValue(after, "gatepass_admissions_live"), 1);
  EXPECT_EQ(metricValue(after, "gatepass_admissions_granted_total"), 1);
  EXPECT_EQ(metricValue(after, R"(gatepass_admissions_ended_total{cause="revoked"})"), 0);
  for (const std::string& line : service.log()) {
    EXPECT_EQ(line.find("/admission"), std::string::npos) << line;
    EXPECT_EQ(line.find("127.0.0.9"), std::string::npos) << line;
  }
}

// The instance looks at the store's change counter once a second: a revoke
// made by the administration command, another process, is refused by the
// next look. Half a second more is room for a loaded machine.
TEST(ServeAdmission, ARevokeByTheAdministrationCommandIsRefusedWithinASecond) {
  ServiceProcess service({"--health-listen", "0"});
  ASSERT_TRUE(service.started());
  const int port = testsupport::healthPort(service);
  ASSERT_EQ(loginFrom(service, "127.0.0.9").first, "HTTP/1.1 200 OK");
  ASSERT_TRUE(plainRequest(port, checkRequest("127.0.0.9")).starts_with("HTTP/1.1 204 "));
  const testsupport::ProgramResult revoked = testsupport::runService(
      {"revoke", "--address", "127.0.0.9", "--database", service.directory() + "/gatepass.db"});
  const auto done = std::chrono::steady_clock::now();
  ASSERT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(revoked.err, "revoked 1 admission(s) of address 127.0.0.9\n");
  std::string answer;
  while (std::chrono::steady_clock::now() - done < std::chrono::seconds(3)) {
    answer = plainRequest(port, checkRequest("127.0.0.9"));
    if (answer.starts_with("HTTP/1.1 403 ")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 ")) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - done, std::chrono::milliseconds(1500));
  const std::string metrics =
      bodyOf(plainRequest(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(metricValue(metrics, R"(gatepass_admissions_ended_total{cause="revoked"})"), 1);
  EXPECT_EQ(metricValue(metrics, "gatepass_admissions_live"), 0);
}

}  // namespace
}  // namespace vpnservice
