// The real service as a process, abused by insiders (someone with the public
// client, an account, or only the records page) over real TLS from addresses
// of 127.0.0.0/8: no one of them takes the service or someone else's access
// away.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "internal/vpnservice/settings.h"
#include "tests/support/service_process.h"

namespace vpnservice {
namespace {

using namespace std::chrono_literals;
using testsupport::kServicePassword;
using testsupport::postRequest;
using testsupport::RawTls;
using testsupport::ServiceProcess;
using testsupport::TlsOptions;

// The records listener's port, from its line in the log.
int recordsPort(ServiceProcess& service) {
  const std::optional<std::string> line =
      service.awaitLine("gatepass-service: records page on https://127.0.0.1:");
  if (!line) return 0;
  return std::stoi(line->substr(line->rfind(':') + 1));
}

// A page sign-in from the source; the answer's status line.
std::string signIn(int port, const std::string& source, std::string_view empNo,
                   std::string_view password) {
  RawTls browser(port, {.source = source, .certificate = false});
  const std::string body =
      R"({"emp_no":")" + std::string(empNo) + R"(","password":")" + std::string(password) + "\"}";
  if (!browser.send(postRequest("/api/vpn/records/signin", body,
                                "Origin: https://127.0.0.1\r\n"
                                "Content-Type: application/json\r\n"))) {
    return {};
  }
  return browser.answer().first;
}

// Page sign-ins from one source on a connection kept open (opened again
// when the service closes it), as a browser sends them.
class Browser {
 public:
  Browser(int port, std::string source) : port_(port), source_(std::move(source)) {}
  std::string signIn(std::string_view empNo, std::string_view password) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!connection_) {
        connection_ =
            std::make_unique<RawTls>(port_, TlsOptions{.source = source_, .certificate = false});
      }
      const std::string body = R"({"emp_no":")" + std::string(empNo) + R"(","password":")" +
                               std::string(password) + "\"}";
      if (connection_->send(postRequest("/api/vpn/records/signin", body,
                                        "Origin: https://127.0.0.1\r\n"
                                        "Content-Type: application/json\r\n"))) {
        std::string status = connection_->answer().first;
        if (!status.empty()) return status;
      }
      connection_.reset();
    }
    return {};
  }

 private:
  int port_;
  std::string source_;
  std::unique_ptr<RawTls> connection_;
};

// A hello and a login on one connection from the source, as the client
// makes them; the login's status line (or the hello's, when it failed).
std::string accessLogin(int port, const std::string& source, std::string_view empNo,
                        std::string_view password) {
  RawTls client(port, {.source = source});
  if (!client.send(postRequest("/api/vpn/access", testsupport::kHelloBody))) return {};
  const auto [status, body] = client.answer();
  std::smatch challenge;
  if (!std::regex_search(body, challenge, std::regex(R"("challenge":"([^"]+)\")"))) return status;
  const std::string login = R"({"action":"login","challenge":")" + challenge[1].str() +
                            R"(","emp_no":")" + std::string(empNo) + R"(","password":")" +
                            std::string(password) + "\"}";
  if (!client.send(postRequest("/api/vpn/access", login))) return {};
  return client.answer().first;
}

// The tests whose checks hash at once make each check cost about what a
// PBKDF2 check of 600000 iterations did (some 0.1 s), many times the
// default, so that the shares fill while the clients still wait well within
// a connection's time. libsodium is not instrumented, so a sanitizer build
// hashes as fast.
const std::vector<std::string> kCostlyChecks = {"--argon2-memory", "65536", "--argon2-passes", "5"};

std::vector<std::string> withCostlyChecks(std::vector<std::string> options) {
  options.insert(options.end(), kCostlyChecks.begin(), kCostlyChecks.end());
  return options;
}

TEST(Fairness, SignInFloodsLeaveOtherEmployeesTheirLogins) {
  ServiceProcess service(withCostlyChecks({"--records-listen", "127.0.0.1:0"}));
  ASSERT_TRUE(service.started());
  ASSERT_TRUE(service.addAccount("E1002"));
  const int page = recordsPort(service);
  ASSERT_NE(page, 0);

  // 30 correct sign-ins at once from one address, with an account of its
  // own, and unknown numbers guessed from 32 addresses in turn.
  std::atomic<bool> done = false;
  std::atomic<int> refusedSignIns = 0;
  std::vector<std::thread> abuse;
  for (int i = 0; i < 30; ++i) {
    abuse.emplace_back([&] {
      Browser browser(page, "127.0.0.2");
      while (!done) {
        const std::string status = browser.signIn("E1002", kServicePassword);
        refusedSignIns += status.starts_with("HTTP/1.1 503") || status.starts_with("HTTP/1.1 429");
      }
    });
  }
  for (int i = 0; i < 8; ++i) {
    abuse.emplace_back([&, i] {
      std::vector<Browser> browsers;
      for (int a = 0; a < 4; ++a)
        browsers.emplace_back(page, "127.0.1." + std::to_string(i * 4 + a + 1));
      for (int n = 0; !done; ++n) {
        browsers[n % 4].signIn("X" + std::to_string(i * 100000 + n), "guess");
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  std::vector<std::string> logins;
  for (int i = 0; i < 6; ++i) {
    logins.push_back(accessLogin(service.port(), "127.0.0.3", "E1001", kServicePassword));
  }
  done = true;
  for (std::thread& thread : abuse) thread.join();
  EXPECT_EQ(logins, std::vector<std::string>(6, "HTTP/1.1 200 OK"));
  EXPECT_GT(refusedSignIns, 0);  // the flood's own sign-ins are the ones refused
}

TEST(Fairness, AHelloFloodFromOneSourceIsHeldToItsBucket) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const AccessSettings defaults;
  RawTls flood(service.port(), {.source = "127.0.0.7"});
  std::map<std::string, int> statuses;
  for (std::size_t i = 0; i < defaults.helloBurst + 20; ++i) {
    ASSERT_TRUE(flood.send(postRequest("/api/vpn/access", testsupport::kHelloBody)));
    ++statuses[flood.answer().first];
  }
  EXPECT_GE(statuses["HTTP/1.1 429 Too Many Requests"], 10);
  EXPECT_LE(statuses["HTTP/1.1 200 OK"], static_cast<int>(defaults.helloBurst) + 10);
  // Another source is not touched.
  RawTls other(service.port(), {.source = "127.0.0.8"});
  ASSERT_TRUE(other.send(postRequest("/api/vpn/access", testsupport::kHelloBody)));
  EXPECT_EQ(other.answer().first, "HTTP/1.1 200 OK");
}

TEST(Fairness, FailedHandshakesFromOneSourceMakeOneLineAnInterval) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(RawTls(service.port(),
                        {.source = "127.0.0.9", .certificate = false, .maxVersion = TLS1_2_VERSION})
                     .handshaken());
  }
  // The interval ends with the service at the latest: the first failure is
  // written in full, the other 19 on one line that counts them.
  EXPECT_EQ(service.stop(), 0);
  std::vector<std::string> lines;
  for (const std::string& line : service.log()) {
    if (line.find(" handshake_failed ") != std::string::npos) {
      lines.push_back(line.substr(line.find(' ') + 1));  // without the time
    }
  }
  ASSERT_EQ(lines.size(), 2u);
  std::smatch first;
  ASSERT_TRUE(std::regex_match(
      lines[0], first,
      std::regex(R"re(handshake_failed listener="access" source="([0-9a-f]{16})" reason=".+")re")))
      << lines[0];
  EXPECT_EQ(lines[1],
            R"(handshake_failed listener="access" source=")" + first[1].str() + R"(" repeated=19)");
}

TEST(Fairness, WrongPasswordsFromElsewhereDoNotLockAnEmployeeOut) {
  ServiceProcess service(withCostlyChecks({"--records-listen", "127.0.0.1:0"}));
  ASSERT_TRUE(service.started());
  const int page = recordsPort(service);
  ASSERT_NE(page, 0);
  // Ten wrong sign-ins at once, a pause, ten more, from one address.
  std::vector<std::string> answers(20);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> guesses;
    for (int i = 0; i < 10; ++i) {
      guesses.emplace_back(
          [&, i] { answers[round * 10 + i] = signIn(page, "127.0.0.4", "E1001", "guess"); });
    }
    for (std::thread& thread : guesses) thread.join();
    std::this_thread::sleep_for(300ms);
  }
  // Counted before hashing: no more guesses heard than the free failures.
  EXPECT_LE(std::count(answers.begin(), answers.end(), "HTTP/1.1 401 Unauthorized"), 5);
  // The employee's own address has not failed: the right password is heard.
  EXPECT_EQ(accessLogin(service.port(), "127.0.0.3", "E1001", kServicePassword), "HTTP/1.1 200 OK");
  EXPECT_EQ(signIn(page, "127.0.0.5", "E1001", kServicePassword), "HTTP/1.1 200 OK");
  // Guessing on from its address, one at a time, is refused unheard there,
  // until the administrator clears the number's failures.
  std::string guessed;
  for (int i = 0; i < 10 && guessed != "HTTP/1.1 429 Too Many Requests"; ++i) {
    guessed = signIn(page, "127.0.0.4", "E1001", "guess");
  }
  EXPECT_EQ(guessed, "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(signIn(page, "127.0.0.4", "E1001", kServicePassword), "HTTP/1.1 429 Too Many Requests");
  const testsupport::ProgramResult cleared = testsupport::runService(
      {"clear-failures", "--emp-no", "E1001", "--database", service.directory() + "/gatepass.db"});
  EXPECT_EQ(cleared.status, 0) << cleared.err;
  EXPECT_EQ(signIn(page, "127.0.0.4", "E1001", kServicePassword), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace vpnservice
