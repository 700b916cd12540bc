// The real service as a process behind a load balancer that sends PROXY
// headers, over real TLS from addresses of 127.0.0.0/8: the address a
// listed balancer's header names is the client's everywhere (the hello's
// "ip", the records, the failure counters, the hello bucket), a header
// from anyone else is never believed, and the balancer's connection
// without one is refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <regex>

#include "tests/support/proxy_headers.h"
#include "tests/support/raw_tls.h"
#include "tests/support/service_process.h"

namespace vpnservice {
namespace {

using testsupport::kHelloBody;
using testsupport::kServicePassword;
using testsupport::postRequest;
using testsupport::RawTls;
using testsupport::ServiceProcess;
using testsupport::TlsOptions;

constexpr std::string_view kBalancer = "127.0.3.1";

std::string proxyLine(std::string_view client) {
  const bool ipv6 = client.find(':') != std::string_view::npos;
  return std::string("PROXY ") + (ipv6 ? "TCP6 " : "TCP4 ") + std::string(client) +
         (ipv6 ? " 2001:db8::1" : " 203.0.113.1") + " 54321 443\r\n";
}

// A connection through the balancer for the client at `client`.
TlsOptions through(std::string_view client) {
  return {.source = std::string(kBalancer), .before = {proxyLine(client)}};
}

// The "ip" of a hello's answer, or the status line when it was not 200.
std::string helloIp(RawTls& connection) {
  if (!connection.send(postRequest("/api/vpn/access", kHelloBody))) return "not sent";
  const auto [status, body] = connection.answer();
  std::smatch ip;
  if (status != "HTTP/1.1 200 OK" ||
      !std::regex_search(body, ip, std::regex(R"("ip":"([^"]*)\")"))) {
    return status;
  }
  return ip[1].str();
}

// A hello and a login on one connection, as the client makes them; the
// login's status line.
std::string login(const TlsOptions& options, int port, std::string_view password) {
  RawTls client(port, options);
  if (!client.send(postRequest("/api/vpn/access", kHelloBody))) return {};
  const auto [status, body] = client.answer();
  std::smatch challenge;
  if (!std::regex_search(body, challenge, std::regex(R"("challenge":"([^"]+)\")"))) return status;
  const std::string request = R"({"action":"login","challenge":")" + challenge[1].str() +
                              R"(","emp_no":"E1001","password":")" + std::string(password) + "\"}";
  if (!client.send(postRequest("/api/vpn/access", request))) return {};
  return client.answer().first;
}

// The source address of every record in the service's store, in order.
std::string storedSources(const ServiceProcess& service) {
  sqlite3* db = nullptr;
  std::string sources;
  if (sqlite3_open_v2((service.directory() + "/gatepass.db").c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT source_address FROM records ORDER BY id", -1, &statement,
                       nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      sources += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      sources += '\n';
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return sources;
}

TEST(BehindABalancer, TheHeadersAddressIsTheHellosIpAndItsRecords) {
  ServiceProcess service({"--proxy-from", std::string(kBalancer) + "/32"});
  ASSERT_TRUE(service.started());
  // Version 2, TCP over IPv4, from 198.51.100.9.
  const std::string v2 = testsupport::proxyV2(
      0x21, 0x11, testsupport::bytesOf({198, 51, 100, 9, 203, 0, 113, 1, 0xd4, 0x31, 0x01, 0xbb}));
  RawTls first(service.port(), through("198.51.100.7"));
  RawTls second(service.port(), {.source = std::string(kBalancer), .before = {v2}});
  RawTls third(service.port(), through("2001:db8:1::7"));
  RawTls direct(service.port(), {.source = "127.0.0.5"});
  EXPECT_EQ(helloIp(first), "198.51.100.7");
  EXPECT_EQ(helloIp(second), "198.51.100.9");
  EXPECT_EQ(helloIp(third), "2001:db8:1::7");
  EXPECT_EQ(helloIp(direct), "127.0.0.5");
  EXPECT_EQ(storedSources(service), "198.51.100.7\n198.51.100.9\n2001:db8:1::7\n127.0.0.5\n");
}

TEST(BehindABalancer, ClientsBehindOneBalancerKeepTheirOwnFailuresAndHelloBuckets) {
  ServiceProcess service(
      {"--proxy-from", std::string(kBalancer), "--hello-burst", "12", "--work-iterations", "1000"});
  ASSERT_TRUE(service.started());
  // E1001's password guessed wrong five times by one client...
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(login(through("198.51.100.1"), service.port(), "wrong"), "HTTP/1.1 401 Unauthorized");
  }
  EXPECT_EQ(login(through("198.51.100.1"), service.port(), kServicePassword),
            "HTTP/1.1 429 Too Many Requests");
  // ...locks E1001 out there, not at another client behind the balancer.
  EXPECT_EQ(login(through("203.0.113.5"), service.port(), kServicePassword), "HTTP/1.1 200 OK");

  // One client's hellos past its bucket; another's still pass.
  RawTls flood(service.port(), through("198.51.100.1"));
  std::map<std::string, int> statuses;
  for (int i = 0; i < 30; ++i) ++statuses[helloIp(flood)];
  EXPECT_GE(statuses["HTTP/1.1 429 Too Many Requests"], 10);
  RawTls other(service.port(), through("203.0.113.6"));
  EXPECT_EQ(helloIp(other), "203.0.113.6");
}

TEST(BehindABalancer, AHeaderFromAnyoneElseIsNotBelievedAndTheBalancerMustSendAValidOne) {
  ServiceProcess service({"--proxy-from", "127.0.3.0/29"});
  ASSERT_TRUE(service.started());
  RawTls forged(service.port(), {.source = "127.0.0.9", .before = {proxyLine("198.51.100.66")}});
  EXPECT_FALSE(forged.handshaken());
  EXPECT_TRUE(service.awaitLine(" handshake_failed "));
  // From the balancers: no header, a malformed one, one past the bound.
  const struct {
    std::string source;
    std::vector<std::string> before;
    std::string reason;
  } refused[] = {
      {"127.0.3.1", {}, "not a PROXY protocol header"},
      {"127.0.3.2",
       {"PROXY TCP4 198.51.100.7 203.0.113.1 54321\r\n"},
       "PROXY v1: not a protocol, two addresses and two ports, one space apart"},
      {"127.0.3.3",
       {testsupport::proxyV2(0x21, 0x11, std::string(2000, '\0'))},
       "PROXY v2: a header of 2016 bytes is over the limit of 1024"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(RawTls(service.port(), {.source = c.source, .before = c.before}).handshaken());
    const std::optional<std::string> line = service.awaitLine(R"( reason=")" + c.reason + "\"");
    ASSERT_TRUE(line) << c.reason;
    EXPECT_NE(line->find(R"( proxy_header_failed listener="access" source=")"), std::string::npos)
        << *line;
  }
  EXPECT_EQ(storedSources(service), "");
}

}  // namespace
}  // namespace vpnservice
