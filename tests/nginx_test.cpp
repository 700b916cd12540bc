// The whole program against a server nobody here wrote: Debian's nginx on
// 127.0.0.1 with mutual TLS, gzip on for JSON and one fixed JSON answer for
// every request, which serves as the hello's reply and the login's. The
// dialogue's output is checked whole, and nginx's access log shows both
// requests on one connection, each answered gzip-compressed (in chunks, as
// nginx sends a compressed answer) to a verified client certificate.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "internal/vpnclient/device.h"
#include "tests/support/dialogue.h"
#include "tests/support/nginx_process.h"
#include "tests/support/program.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kNginx;
using testsupport::NginxProcess;

// One object carries the members of both replies: challenge and ip for the hello, emp_no, name and
// department for the login, and message for both. It is pasted between single quotes into an nginx
// "return" directive, so it must hold neither a single quote nor a $, which nginx would take for a
// variable.
constexpr std::string_view kAnswer = R"({"message":"欢迎","challenge":"c-1","ip":"127.0.0.1",)"
                                     R"("emp_no":"E1001","name":"张三","department":"研发部"})";

TEST(Nginx, RunsTheDialogueOnOneConnectionWithGzipAnswers) {
  ASSERT_TRUE(fs::exists(kNginx)) << kNginx << " is missing: scripts/install-deps installs it";
  NginxProcess nginx;
  const testsupport::Credential server = testsupport::authority().server();
  const std::string cert = nginx.file("server.pem", server.certPem);
  const std::string key = nginx.file("server.key", server.keyPem);
  const std::string ca = nginx.file("ca.pem", testsupport::authority().certPem());
  const int port = testsupport::freePort();
  nginx.start(
      "  gzip on;\n"
      "  gzip_types application/json;\n"
      "  gzip_min_length 1;\n"
      "  server {\n"
      "    listen 127.0.0.1:" +
          std::to_string(port) + " ssl;\n    ssl_certificate " + cert +
          ";\n    ssl_certificate_key " + key + ";\n    ssl_client_certificate " + ca +
          ";\n"
          "    ssl_verify_client on;\n"
          "    location = /api/vpn/access {\n"
          "      default_type application/json;\n"
          "      return 200 '" +
          std::string(kAnswer) +
          "';\n"
          "    }\n"
          "  }\n",
      port,
      "$connection $connection_requests $status $sent_http_content_encoding "
      "$ssl_client_verify");
  ASSERT_TRUE(nginx.running()) << nginx.log("output.log") << nginx.log("error.log");
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(port) + "/api/vpn/access";
  const vpnproto::Bundle bundle{endpoint, testsupport::clientCredential().certPem,
                                testsupport::clientCredential().keyPem, "v-test",
                                testsupport::authority().certPem()};
  const testsupport::BundleFile file(bundle);
  const testsupport::Finished finished = testsupport::runProgram(file, {}, "E1001\nsecret\n");
  nginx.stop();

  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.err, "");
  EXPECT_EQ(finished.out, testsupport::expectedOutput(
                              bundle, vpnclient::DeviceInfo(), testsupport::Stage::Outcome,
                              {"127.0.0.1", "欢迎"}, {"欢迎", "E1001", "张三", "研发部"}));
  // Connection number, request number on it, status, coding, client check.
  std::istringstream log(nginx.log("access.log"));
  std::string first, second, more;
  std::getline(log, first);
  std::getline(log, second);
  EXPECT_FALSE(std::getline(log, more)) << more;
  const std::string connection = first.substr(0, first.find(' '));
  EXPECT_EQ(first, connection + " 1 200 gzip SUCCESS");
  EXPECT_EQ(second, connection + " 2 200 gzip SUCCESS");
}

}  // namespace
