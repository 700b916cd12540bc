// A listener behind a load balancer, over real TLS on 127.0.0.0/8: the
// PROXY header read from the balancers listed and from no one else, the
// address it names taken as the connection's source, a balancer's
// connection without a valid header closed with a line that says why.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "internal/vpnservice/net/http_listener.h"
#include "internal/vpnservice/net/network.h"
#include "internal/vpnservice/net/server_tls.h"
#include "tests/support/proxy_headers.h"
#include "tests/support/raw_tls.h"
#include "tests/support/served_listener.h"
#include "tests/support/test_pki.h"

namespace vpnservice {
namespace {

using namespace std::chrono_literals;
using testsupport::bytesOf;
using testsupport::postRequest;
using testsupport::proxyV2;
using testsupport::RawTls;

// The balancers of these tests.
constexpr std::string_view kBalancers = "127.0.3.0/24";
constexpr std::string_view kBalancer = "127.0.3.1";

// 198.51.100.9 to 203.0.113.1, ports 54321 and 443.
const std::string kIpv4Block = bytesOf({198, 51, 100, 9, 203, 0, 113, 1, 0xd4, 0x31, 0x01, 0xbb});
// 2001:db8::9 to 2001:db8::1, and a TLV after them.
const std::string kIpv6Block =
    bytesOf({0x20, 0x01, 0x0d, 0xb8, 0,    0,    0,    0,    0,    0,    0,    0,   0,  0,
             0,    9,    0x20, 0x01, 0x0d, 0xb8, 0,    0,    0,    0,    0,    0,   0,  0,
             0,    0,    0,    1,    0xd4, 0x31, 0x01, 0xbb, 0x05, 0x00, 0x02, 'i', 'd'});

// A listener named "access" on a free loopback port that reads PROXY
// headers from kBalancers, over TLS (client certificates of the test CA
// required) or plain. POST /whoami answers with the source the request
// came from. Its log lines are kept.
class BalancedListener {
 public:
  explicit BalancedListener(ServerSettings settings = {}, bool tls = true)
      : tls_(tls ? std::optional<CurrentTls>(testsupport::testAccessTls()) : std::nullopt),
        served_(withBalancers(settings), setup(tls_ ? &*tls_ : nullptr)) {}
  int port() const { return served_.port(); }
  std::string tag(std::string_view address) { return served_.log().sourceTag(address); }
  void flushRepeats() { served_.log().flushRepeats(); }
  std::string metrics() const { return served_.metrics(); }
  // Waits up to five seconds for a log line that holds the text.
  bool await(std::string_view text) const { return served_.lines().await(text, 5s).has_value(); }
  // The log lines so far that hold the text, without their time.
  std::vector<std::string> lines(std::string_view text) const {
    return served_.lines().holding(text);
  }

 private:
  static ServerSettings withBalancers(ServerSettings settings) {
    settings.proxyFrom = *common::parseIpNetworks(kBalancers);
    return settings;
  }
  static ListenerSetup setup(const CurrentTls* tls) {
    return {.name = "access",
            .tls = tls,
            .routes = {{"POST", "/whoami",
                        [](HttpRequest&, const Peer& peer, HttpDone done) {
                          done(jsonAnswer(200, peer.address), {"whoami", {}});
                        }}},
            .refusals = [](Refusal refusal) { return jsonAnswer(statusOf(refusal), "{}"); },
            .readsProxyHeaders = tls != nullptr};
  }

  std::optional<CurrentTls> tls_;
  testsupport::ServedListener served_;
};

// The source the listener answers for a connection from `source` that
// sends the pieces before its TLS handshake; empty when no answer came.
std::string whoami(const BalancedListener& listener, std::string source,
                   std::vector<std::string> before) {
  RawTls connection(listener.port(), {.source = std::move(source), .before = std::move(before)});
  if (!connection.handshaken() || !connection.send(postRequest("/whoami", ""))) return "";
  return connection.answer().second;
}

TEST(ProxyProtocol, TakesTheSourceFromAListedBalancersHeaderInAnyPieces) {
  BalancedListener listener;
  const std::string v1Line = "PROXY TCP4 192.0.2.7 203.0.113.1 54321 443\r\n";
  const std::string v2Header = proxyV2(0x21, 0x11, kIpv4Block);
  const struct {
    std::string_view name;
    std::vector<std::string> before;
    std::string source;
  } cases[] = {
      {"version 1, TCP4", {v1Line}, "192.0.2.7"},
      {"version 1, TCP6", {"PROXY TCP6 2001:db8:1::7 2001:db8::1 54321 443\r\n"}, "2001:db8:1::7"},
      {"version 1, UNKNOWN", {"PROXY UNKNOWN\r\n"}, std::string(kBalancer)},
      {"version 2, TCP over IPv4", {v2Header}, "198.51.100.9"},
      {"version 2, TCP over IPv6 with a TLV", {proxyV2(0x21, 0x21, kIpv6Block)}, "2001:db8::9"},
      {"version 2, LOCAL", {proxyV2(0x20, 0x00, "")}, std::string(kBalancer)},
      {"version 1 in three pieces",
       {"PRO", "XY TCP4 192.0.2.7 203.0.113", ".1 54321 443\r\n"},
       "192.0.2.7"},
      {"version 2 in three pieces",
       {v2Header.substr(0, 7), v2Header.substr(7, 10), v2Header.substr(17)},
       "198.51.100.9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whoami(listener, std::string(kBalancer), c.before), c.source) << c.name;
  }
  // The log names the client, not the balancer.
  EXPECT_EQ(listener.lines(listener.tag("192.0.2.7")).size(), 2u);
  EXPECT_TRUE(listener.lines(listener.tag(kBalancer)).size() == 2u);
}

TEST(ProxyProtocol, ClosesABalancersConnectionWithoutAValidHeaderAndSaysWhy) {
  ServerSettings settings;
  settings.requestTimeout = 500ms;
  BalancedListener listener(settings);
  const struct {
    std::string_view source;
    std::vector<std::string> before;
    std::string reason;
  } cases[] = {
      {"127.0.3.11", {}, "not a PROXY protocol header"},
      {"127.0.3.12",
       {"PROXY TCP4 192.0.2.7 203.0.113.1 54321\r\n"},
       "PROXY v1: not a protocol, two addresses and two ports, one space apart"},
      {"127.0.3.13",
       {"PROXY UNKNOWN " + std::string(100, 'x')},
       "PROXY v1: no CRLF within 107 bytes"},
      {"127.0.3.14",
       {proxyV2(0x21, 0x11, kIpv4Block + std::string(1000, '\0'))},
       "PROXY v2: a header of 1028 bytes is over the limit of 1024"},
      {"127.0.3.15", {proxyV2(0x21, 0x12, kIpv4Block)}, "PROXY v2: UDP is not accepted"},
  };
  for (const auto& c : cases) {
    RawTls connection(listener.port(), {.source = std::string(c.source), .before = c.before});
    EXPECT_FALSE(connection.handshaken()) << c.reason;
    EXPECT_EQ(listener.lines("proxy_header_failed " + std::string(R"(listener="access" source=")") +
                             listener.tag(c.source) + "\""),
              std::vector<std::string>{R"(proxy_header_failed listener="access" source=")" +
                                       listener.tag(c.source) + R"(" reason=")" + c.reason + "\""});
  }

  // A header cut short is waited for until the handshake's deadline only.
  const int fd = testsupport::connectFrom("127.0.3.16", listener.port());
  ASSERT_GE(fd, 0);
  const std::string part = proxyV2(0x21, 0x11, kIpv4Block).substr(0, 20);
  ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  const auto sent = std::chrono::steady_clock::now();
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed, not answered
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);
  ::close(fd);
  // The deadline closes the socket before the read that waited says so.
  EXPECT_TRUE(listener.await(listener.tag("127.0.3.16")));
  EXPECT_EQ(listener.lines(listener.tag("127.0.3.16")),
            std::vector<std::string>{
                R"(proxy_header_failed listener="access" source=")" + listener.tag("127.0.3.16") +
                R"(" reason="no whole PROXY header within the handshake's deadline")"});

  // One line a source and interval; the rest are counted.
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(RawTls(listener.port(), {.source = "127.0.3.17"}).handshaken());
  listener.flushRepeats();
  const std::string who = R"(listener="access" source=")" + listener.tag("127.0.3.17") + "\"";
  EXPECT_EQ(listener.lines(who),
            (std::vector<std::string>{
                "proxy_header_failed " + who + R"( reason="not a PROXY protocol header")",
                "proxy_header_failed " + who + " repeated=2"}));
  // Each is counted, so that an alert can see a balancer that sends none.
  EXPECT_NE(
      listener.metrics().find("\ngatepass_proxy_headers_refused_total{listener=\"access\"} 9\n"),
      std::string::npos)
      << listener.metrics();
}

TEST(ProxyProtocol, BelievesNoHeaderFromAnyoneElseNorOnAListenerThatReadsNone) {
  BalancedListener listener;
  RawTls forged(listener.port(), {.source = "127.0.0.9",
                                  .before = {"PROXY TCP4 192.0.2.7 203.0.113.1 54321 443\r\n"}});
  EXPECT_FALSE(forged.handshaken());
  EXPECT_TRUE(listener.await(listener.tag("127.0.0.9")));
  EXPECT_EQ(listener.lines(listener.tag("127.0.0.9")).size(), 1u);
  EXPECT_EQ(listener.lines(listener.tag("127.0.0.9"))[0].rfind("handshake_failed ", 0), 0u);
  EXPECT_TRUE(listener.lines(listener.tag("192.0.2.7")).empty());
  EXPECT_TRUE(listener.lines("proxy_header_failed").empty());

  // A plain listener, like the health check's, reads the header as the
  // start of a request.
  BalancedListener plain({}, false);
  const int fd = testsupport::connectFrom(kBalancer, plain.port());
  ASSERT_GE(fd, 0);
  const std::string request =
      "PROXY TCP4 192.0.2.7 203.0.113.1 54321 443\r\n" + postRequest("/whoami", "");
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  char answer[64] = {};
  EXPECT_GT(::recv(fd, answer, sizeof answer - 1, 0), 0);
  EXPECT_EQ(std::string(answer).substr(0, 24), "HTTP/1.1 400 Bad Request");
  ::close(fd);
}

TEST(ProxyProtocol, CountsABalancersConnectionsInAllOnlyAndEachClientAgainstItsShare) {
  ServerSettings settings;
  settings.maxConnectionsPerSource = 2;
  settings.maxConnections = 5;
  BalancedListener listener(settings);
  const auto through = [&](std::string client) {
    return std::make_unique<RawTls>(
        listener.port(),
        testsupport::TlsOptions{.source = std::string(kBalancer),
                                .before = {"PROXY TCP4 " + client + " 203.0.113.1 54321 443\r\n"}});
  };
  std::vector<std::unique_ptr<RawTls>> open;
  // Three from the balancer's address, past the share a source has.
  open.push_back(through("192.0.2.1"));
  open.push_back(through("192.0.2.1"));
  open.push_back(through("192.0.2.2"));
  for (const auto& connection : open) EXPECT_TRUE(connection->handshaken());
  EXPECT_FALSE(through("192.0.2.1")->handshaken());  // that client's share
  open.push_back(
      std::make_unique<RawTls>(listener.port(), testsupport::TlsOptions{.source = "127.0.0.5"}));
  open.push_back(through("192.0.2.3"));
  EXPECT_TRUE(open[3]->handshaken());
  EXPECT_TRUE(open[4]->handshaken());
  // Every connection counts in all.
  EXPECT_FALSE(through("192.0.2.4")->handshaken());
  EXPECT_FALSE(RawTls(listener.port(), {.source = "127.0.0.6"}).handshaken());
  for (const auto& connection : open) {
    ASSERT_TRUE(connection->send(postRequest("/whoami", "")));
    EXPECT_EQ(connection->answer().first, "HTTP/1.1 200 OK");
  }
}

}  // namespace
}  // namespace vpnservice
