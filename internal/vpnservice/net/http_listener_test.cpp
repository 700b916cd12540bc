#include "internal/vpnservice/net/http_listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/vpnclient/exchange.h"
#include "internal/vpnclient/http_client.h"
#include "internal/vpnservice/messages.h"
#include "internal/vpnservice/net/network.h"
#include "internal/vpnservice/net/server_tls.h"
#include "tests/support/raw_tls.h"
#include "tests/support/served_listener.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

namespace vpnservice {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::connectFrom;
using testsupport::kHelloBody;
using testsupport::postRequest;
using testsupport::RawTls;
using testsupport::TlsOptions;

const ServerSettings kDefaults;

// The listener words its refusals as the access API does
// (AccessService::refusal), so that these tests see what a client meets.
HttpAnswer accessWords(Refusal refusal) {
  static const std::map<Refusal, std::string_view> kWords = {
      {Refusal::kBadRequest, messages::kBadRequest},
      {Refusal::kNotFound, messages::kNotFound},
      {Refusal::kMethodNotAllowed, messages::kMethod},
      {Refusal::kTooLarge, messages::kTooLarge},
      {Refusal::kUnsupportedType, messages::kUnsupportedType},
      {Refusal::kHeadersTooLarge, messages::kHeadersTooLarge},
  };
  return jsonAnswer(statusOf(refusal), R"({"message":")" + std::string(kWords.at(refusal)) + "\"}");
}

// A listener named "access" on a free loopback port, on network threads of
// its own: over TLS with the test CA's server certificate, client
// certificates of the test CA required, as the service's access listener
// is, or plain. POST /api/vpn/access is answered 200 with the hello's
// message, POST /echo with the size of the body it got; refusals are worded
// as the access API words them. Its log lines are kept.
class RunningListener {
 public:
  enum class Transport { kPlain, kTls };

  explicit RunningListener(ServerSettings settings, Transport transport = Transport::kPlain)
      : tls_(transport == Transport::kTls ? std::optional<CurrentTls>(testsupport::testAccessTls())
                                          : std::nullopt),
        served_(settings, setup(tls_ ? &*tls_ : nullptr)) {}
  int port() const { return served_.port(); }
  std::string endpoint() const {
    return "https://127.0.0.1:" + std::to_string(port()) + "/api/vpn/access";
  }

  // Waits up to the limit for a log line that holds the text; the line.
  std::optional<std::string> awaitLine(std::string_view text,
                                       std::chrono::milliseconds limit = 5s) {
    return served_.lines().await(text, limit);
  }

 private:
  static ListenerSetup setup(const CurrentTls* tls) {
    return {"access",
            tls,
            {{"POST", "/api/vpn/access",
              [](HttpRequest&, const Peer&, HttpDone done) {
                done(jsonAnswer(200, R"({"message":")" + std::string(messages::kHello) + "\"}"),
                     {"hello", {}});
              }},
             {"POST", "/echo",
              [](HttpRequest& request, const Peer&, HttpDone done) {
                done(jsonAnswer(200, "{\"bytes\":" + std::to_string(request.body.size()) + "}"),
                     {});
              }}},
            accessWords};
  }

  std::optional<CurrentTls> tls_;
  testsupport::ServedListener served_;
};

// The resident set of this process now, from /proc.
long rssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A hello through the client library, as the client program sends it.
vpnclient::Exchanged hello(const RunningListener& listener) {
  const vpnproto::Bundle bundle{listener.endpoint(), testsupport::clientCredential().certPem,
                                testsupport::clientCredential().keyPem, "v1.0",
                                testsupport::authority().certPem()};
  std::unique_ptr<vpnclient::HttpClient> client = std::move(*vpnclient::Client(bundle));
  vpnproto::Device device{"linux", "amd64", "pc1", "zhang", "Zhang San", "1000", "1000", "Linux"};
  return vpnclient::Exchange(*client, bundle, {"hello", device, "", "", ""});
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Sends a request whose declared body is over the limit, then goes on
// sending `chunk` bytes every `pause` until the server resets the
// connection. The answer comes first, then the end of the server's sending
// side; the reset says the server has stopped draining. Returns what the
// client read and how long the server let it send.
struct Refused {
  std::string read;
  std::chrono::milliseconds sending{0};
};
Refused sendPastARefusal(int port, std::size_t chunk, std::chrono::milliseconds pause) {
  const int fd = connectTo(port);
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
  EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  Refused refused;
  const std::string bytes(chunk, 'x');
  const Clock::time_point start = Clock::now();
  bool reading = true;
  while (Clock::now() - start < 20s) {
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN && errno != EWOULDBLOCK) {
      break;  // reset: the server no longer reads
    }
    if (!reading) {
      std::this_thread::sleep_for(pause);
      continue;
    }
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(pause.count())) > 0) {
      char buffer[4096];
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (count > 0) refused.read.append(buffer, static_cast<std::size_t>(count));
      if (count == 0) reading = false;
      if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    }
  }
  refused.sending = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ::close(fd);
  return refused;
}

TEST(HttpListener, ARefusedClientIsCutOffOnceItSendsPastTheDrainBound) {
  ServerSettings settings;
  settings.maxBodyBytes = 1024;
  settings.maxDrainBytes = 8192;
  settings.lingerTimeout = 10s;  // the bound in bytes, not the time, must end it
  RunningListener listener(settings);
  const Refused refused = sendPastARefusal(listener.port(), 4096, 10ms);
  EXPECT_TRUE(refused.read.starts_with("HTTP/1.1 413")) << refused.read;
  EXPECT_LT(refused.sending, 5s);
}

TEST(HttpListener, ARefusedClientIsCutOffAtTheLingerDeadline) {
  ServerSettings settings;
  settings.maxBodyBytes = 1024;
  settings.maxDrainBytes = 1 << 30;  // the time, not the bound in bytes, must end it
  settings.lingerTimeout = 300ms;
  RunningListener listener(settings);
  const Refused refused = sendPastARefusal(listener.port(), 1, 50ms);
  EXPECT_TRUE(refused.read.starts_with("HTTP/1.1 413")) << refused.read;
  EXPECT_GE(refused.sending, 250ms);
  EXPECT_LT(refused.sending, 5s);
}

TEST(HttpListener, IdleAndSlowConnectionsDoNotDelayARequest) {
  RunningListener listener(kDefaults, RunningListener::Transport::kTls);
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(connectFrom("127.0.0.2", listener.port()));
  // Eight connections that send a request one byte a second, for as long
  // as the test runs.
  std::atomic<bool> done = false;
  std::vector<std::thread> slow;
  for (int i = 0; i < 8; ++i) {
    slow.emplace_back([&] {
      RawTls connection(listener.port(), {.source = "127.0.0.2"});
      const std::string request = postRequest("/api/vpn/access", kHelloBody);
      for (std::size_t at = 0; at < request.size() && !done; ++at) {
        if (!connection.send(request.substr(at, 1))) return;
        for (int wait = 0; wait < 10 && !done; ++wait) std::this_thread::sleep_for(100ms);
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  const auto started = std::chrono::steady_clock::now();
  const vpnclient::Exchanged answer = hello(listener);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  done = true;
  for (std::thread& thread : slow) thread.join();
  for (int fd : idle) close(fd);
  ASSERT_EQ(answer.error, std::nullopt);
  EXPECT_EQ(answer.reply.Message, messages::kHello);
  EXPECT_LT(elapsed, 3s);
}

TEST(HttpListener, CutsAHeaderFloodWithoutGrowing) {
  RunningListener listener(kDefaults, RunningListener::Transport::kTls);
  const long before = rssKiB();
  RawTls connection(listener.port());
  ASSERT_TRUE(connection.send("POST /api/vpn/access HTTP/1.1\r\nHost: x\r\n"));
  const std::string header = "X-Flood: " + std::string(8000, 'a') + "\r\n";
  int sent = 0;
  while (sent < 20000 && connection.send(header)) ++sent;
  EXPECT_LT(sent, 20000);
  EXPECT_LT(rssKiB() - before, 10 * 1024);
}

TEST(HttpListener, RefusesHeadersOverTheLimitsWith431AndCloses) {
  RunningListener listener(kDefaults, RunningListener::Transport::kTls);
  // With Host and Content-Length, one field over the limit.
  std::string many;
  for (std::size_t i = 0; i + 1 < kDefaults.maxHeaderCount; ++i) {
    many += "X-" + std::to_string(i) + ": 1\r\n";
  }
  const std::string big = "X-Big: " + std::string(kDefaults.maxHeaderBytes, 'a') + "\r\n";
  for (const std::string& headers : {many, big}) {
    RawTls connection(listener.port());
    ASSERT_TRUE(connection.send(postRequest("/api/vpn/access", kHelloBody, headers)));
    EXPECT_EQ(connection.answer(),
              std::make_pair(std::string("HTTP/1.1 431 Request Header Fields Too Large"),
                             std::string(R"({"message":"请求头过大"})")));
    EXPECT_TRUE(connection.closedByService());
  }
  // One field fewer passes.
  many.erase(many.rfind("X-"));
  RawTls connection(listener.port());
  ASSERT_TRUE(connection.send(postRequest("/api/vpn/access", kHelloBody, many)));
  EXPECT_EQ(connection.answer().first, "HTTP/1.1 200 OK");
}

TEST(HttpListener, RefusesAHugeDeclaredBodyBeforeReadingIt) {
  RunningListener listener(kDefaults, RunningListener::Transport::kTls);
  RawTls connection(listener.port());
  // The headers alone: the answer must come without a byte of the body.
  ASSERT_TRUE(connection.send(
      "POST /api/vpn/access HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000000\r\n\r\n"));
  EXPECT_EQ(connection.answer(), std::make_pair(std::string("HTTP/1.1 413 Payload Too Large"),
                                                std::string(R"({"message":"请求内容过大"})")));
  EXPECT_TRUE(connection.closedByService());
}

TEST(HttpListener, RefusesOtherMethodsPathsAndLongBodiesAndCloses) {
  struct Case {
    std::string request;
    std::string statusLine;
    std::string body;
    std::string logged;  // method, path and status as the log line has them
  };
  const std::string tooLong(kDefaults.maxBodyBytes + 1, ' ');
  const std::string chunked =
      "POST /api/vpn/access HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4001\r\n" +
      tooLong.substr(1) + "\r\n0\r\n\r\n";
  const std::string bomb = postRequest(
      "/api/vpn/access", testsupport::gzip(std::string(100000, ' ')), "Content-Encoding: gzip\r\n");
  const Case cases[] = {
      {"GET /api/vpn/access HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
       R"({"message":"只接受 POST 请求"})", R"(method="GET" path="/api/vpn/access" status=405)"},
      {"BREW /api/vpn/access HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
       R"({"message":"只接受 POST 请求"})", R"(method="BREW" path="/api/vpn/access" status=405)"},
      {"POST /api/vpn/access HTTP/9\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request",
       R"({"message":"请求格式不正确"})", "status=400"},
      {postRequest("/api/vpn/access/", kHelloBody), "HTTP/1.1 404 Not Found",
       R"({"message":"没有这个接口"})", R"(method="POST" path="/api/vpn/access/" status=404)"},
      {postRequest("/api/vpn/access", tooLong), "HTTP/1.1 413 Payload Too Large",
       R"({"message":"请求内容过大"})", R"(method="POST" path="/api/vpn/access" status=413)"},
      {chunked, "HTTP/1.1 413 Payload Too Large", R"({"message":"请求内容过大"})",
       R"(method="POST" path="/api/vpn/access" status=413)"},
      {bomb, "HTTP/1.1 413 Payload Too Large", R"({"message":"请求内容过大"})",
       R"(method="POST" path="/api/vpn/access" status=413)"},
  };
  RunningListener listener(kDefaults, RunningListener::Transport::kTls);
  for (const Case& c : cases) {
    RawTls connection(listener.port());
    ASSERT_TRUE(connection.send(c.request + postRequest("/api/vpn/access", kHelloBody)));
    EXPECT_EQ(connection.answer(), std::make_pair(c.statusLine, c.body)) << c.request.substr(0, 40);
    EXPECT_TRUE(connection.closedByService()) << c.request.substr(0, 40);
    EXPECT_TRUE(listener.awaitLine(c.logged)) << c.logged;
  }
}

TEST(HttpListener, AnswersAGzipBodyAndKeepsTheConnectionOpen) {
  RunningListener listener(kDefaults, RunningListener::Transport::kTls);
  RawTls connection(listener.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(connection.send(postRequest("/api/vpn/access", testsupport::gzip(kHelloBody),
                                            "Content-Encoding: gzip\r\n")));
    EXPECT_EQ(connection.answer().first, "HTTP/1.1 200 OK");
  }
}

TEST(HttpListener, CutsARequestPastItsDeadlineAndAnIdleConnectionPastItsOwn) {
  ServerSettings settings;
  settings.requestTimeout = 1s;
  settings.idleTimeout = 1500ms;
  RunningListener listener(settings, RunningListener::Transport::kTls);
  RawTls slow(listener.port());
  ASSERT_TRUE(slow.send("POST /api/vpn/access HTTP/1.1\r\n"));
  RawTls idle(listener.port());
  ASSERT_TRUE(idle.send(postRequest("/api/vpn/access", kHelloBody)));
  EXPECT_EQ(idle.answer().first, "HTTP/1.1 200 OK");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow.closedByService());
  EXPECT_TRUE(idle.closedByService());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  // A silent TCP connection is cut by the same deadline as a handshake.
  const int silent = connectFrom("127.0.0.1", listener.port());
  char byte;
  EXPECT_EQ(read(silent, &byte, 1), 0);
  close(silent);
}

TEST(HttpListener, CapsConnectionsPerSourceAndInAll) {
  ServerSettings settings;
  settings.maxConnectionsPerSource = 3;
  settings.maxConnections = 5;
  RunningListener listener(settings, RunningListener::Transport::kTls);
  std::vector<std::unique_ptr<RawTls>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawTls>(listener.port(), TlsOptions{.source = "127.0.0.2"}));
    ASSERT_TRUE(held.back()->handshaken());
  }
  EXPECT_FALSE(RawTls(listener.port(), {.source = "127.0.0.2"}).handshaken());
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<RawTls>(listener.port(), TlsOptions{.source = "127.0.0.3"}));
    ASSERT_TRUE(held.back()->handshaken());
  }
  EXPECT_FALSE(RawTls(listener.port(), {.source = "127.0.0.4"}).handshaken());
  held.pop_back();
  std::this_thread::sleep_for(200ms);
  RawTls again(listener.port(), {.source = "127.0.0.4"});
  ASSERT_TRUE(again.handshaken());
  ASSERT_TRUE(again.send(postRequest("/api/vpn/access", kHelloBody)));
  EXPECT_EQ(again.answer().first, "HTTP/1.1 200 OK");
  EXPECT_TRUE(listener.awaitLine("connections_refused"));
}

}  // namespace
}  // namespace vpnservice
