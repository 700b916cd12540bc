// The shipped nginx example (dist/nginx/gatepass-intranet.conf) with
// Debian's real nginx in front of a site of its own, asking the real
// service with auth_request: requests from an admitted address go through,
// others are refused, and a revoke refuses the admitted one within a second.
// The clients bind their own addresses of 127.0.0.0/8, which nginx sees as
// $remote_addr.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/nginx_process.h"
#include "tests/support/service_process.h"

namespace vpnservice {
namespace {

using testsupport::RawTls;
using testsupport::ServiceProcess;

// The shipped file with its example lines replaced, each of which must
// stand in it exactly once; none of its examples may be left outside
// comments, so that a changed file is never run half replaced.
std::string replacedExample(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::ifstream file(std::string(GATEPASS_SOURCE_DIR) + "/dist/nginx/gatepass-intranet.conf");
  std::ostringstream read;
  read << file.rdbuf();
  std::string text = read.str();
  for (const auto& [from, to] : lines) {
    const std::string line = "\n" + from + "\n";
    const std::size_t at = text.find(line);
    EXPECT_TRUE(at != std::string::npos && text.find(line, at + 1) == std::string::npos)
        << "\"" << from << "\" is not one line of the shipped file";
    if (at != std::string::npos) text.replace(at + 1, from.size(), to);
  }
  std::istringstream kept(text);
  for (std::string line; std::getline(kept, line);) {
    if (line.find_first_not_of(' ') != std::string::npos &&
        line[line.find_first_not_of(' ')] == '#')
      continue;
    EXPECT_EQ(line.find("192.0.2."), std::string::npos) << line;
    EXPECT_EQ(line.find("example"), std::string::npos) << line;
  }
  return text;
}

class NginxAuthRequest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(testsupport::kNginx))
        << testsupport::kNginx << " is missing: scripts/install-deps installs it";
    ASSERT_TRUE(service.started());
    const int health = testsupport::healthPort(service);
    const testsupport::Credential server = testsupport::authority().server();
    const std::string cert = nginx.file("intranet.pem", server.certPem);
    const std::string key = nginx.file("intranet.key", server.keyPem);
    port = testsupport::freePort();
    const int site = testsupport::freePort();
    const std::string example = nginx.file(
        "gatepass-intranet.conf",
        replacedExample(
            {{"  server 127.0.0.1:8081;", "  server 127.0.0.1:" + std::to_string(health) + ";"},
             {"  server 192.0.2.30:80;", "  server 127.0.0.1:" + std::to_string(site) + ";"},
             {"  listen 192.0.2.20:443 ssl;",
              "  listen 127.0.0.1:" + std::to_string(port) + " ssl;"},
             {"  server_name intranet.example.com;", "  server_name intranet;"},
             {"  ssl_certificate /etc/nginx/intranet.pem;", "  ssl_certificate " + cert + ";"},
             {"  ssl_certificate_key /etc/nginx/intranet.key;",
              "  ssl_certificate_key " + key + ";"}}));
    // The site says whom nginx let through, as nginx tells it.
    nginx.start("  include " + example +
                    ";\n  server {\n    listen 127.0.0.1:" + std::to_string(site) +
                    ";\n    location / {\n      return 200 \"site: $request_method for "
                    "$http_gatepass_emp_no until $http_gatepass_until\\n\";\n    }\n  }\n",
                port);
    ASSERT_TRUE(nginx.running()) << nginx.log("output.log") << nginx.log("error.log");
  }

  // A request from the address through nginx: its status line and body.
  std::pair<std::string, std::string> from(const std::string& source,
                                           const std::string& method = "GET") {
    RawTls client(port, {.source = source, .certificate = false});
    // A client's own Gatepass-Emp-No never reaches the site.
    client.send(method +
                " /intranet/page HTTP/1.1\r\nHost: intranet\r\nGatepass-Emp-No: E0666\r\n" +
                (method == "POST" ? "Content-Length: 2\r\n\r\nhi" : "\r\n"));
    return client.answer();
  }

  ServiceProcess service{{"--health-listen", "0"}};
  testsupport::NginxProcess nginx;
  int port = 0;
};

TEST_F(NginxAuthRequest, LetsAnAdmittedAddressThroughAndRefusesTheOthersAndARevokedOne) {
  EXPECT_EQ(from("127.0.0.9").first, "HTTP/1.1 403 Forbidden");
  ASSERT_EQ(testsupport::loginFrom(service, "127.0.0.9").first, "HTTP/1.1 200 OK");

  const std::regex admitted(
      R"(site: (GET|POST) for E1001 until \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n)");
  for (const char* method : {"GET", "POST"}) {
    const auto [status, body] = from("127.0.0.9", method);
    EXPECT_EQ(status, "HTTP/1.1 200 OK") << method;
    EXPECT_TRUE(std::regex_match(body, admitted)) << body;
    EXPECT_TRUE(body.starts_with(std::string("site: ") + method)) << body;
  }
  EXPECT_EQ(from("127.0.0.10").first, "HTTP/1.1 403 Forbidden");

  // nginx keeps its connections to the check open: the health listener
  // holds them beside the one asking for the metrics.
  const std::string metrics = testsupport::bodyOf(
      testsupport::plainRequest(testsupport::healthPort(service),
                                "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_GE(testsupport::metricValue(metrics, R"(gatepass_connections_open{listener="health"})"),
            2);

  const testsupport::ProgramResult revoked = testsupport::runService(
      {"revoke", "--address", "127.0.0.9", "--database", service.directory() + "/gatepass.db"});
  const auto done = std::chrono::steady_clock::now();
  ASSERT_EQ(revoked.status, 0) << revoked.err;
  std::string status;
  while (std::chrono::steady_clock::now() - done < std::chrono::seconds(3)) {
    status = from("127.0.0.9").first;
    if (status == "HTTP/1.1 403 Forbidden") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, "HTTP/1.1 403 Forbidden");
  // A second, and room for a loaded machine (the service looks once a second).
  EXPECT_LT(std::chrono::steady_clock::now() - done, std::chrono::milliseconds(1500));
}

// The service gone, nginx refuses every request: the check fails closed.
TEST_F(NginxAuthRequest, RefusesEveryRequestWhenTheServiceIsGone) {
  ASSERT_EQ(testsupport::loginFrom(service, "127.0.0.9").first, "HTTP/1.1 200 OK");
  ASSERT_EQ(from("127.0.0.9").first, "HTTP/1.1 200 OK");
  EXPECT_EQ(service.stop(), 0);
  EXPECT_EQ(from("127.0.0.9").first, "HTTP/1.1 500 Internal Server Error");
}

}  // namespace
}  // namespace vpnservice
