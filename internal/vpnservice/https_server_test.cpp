/*
 * Runs the HTTPS server end to end over loopback. Each test starts a RunningService, which builds
 * the account, the service and the server, serves from a thread of its own and collects the log
 * lines under a mutex. Requests reach it through the vpnclient exchange or through a
 * RawConnection, which sends bytes exactly as the test wrote them and cuts the answers out of a
 * buffer of received text. The tests then compare answers, connection state and log lines.
 */
#include "internal/vpnservice/https_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "internal/vpnclient/exchange.h"
#include "internal/vpnclient/key_pair.h"
#include "internal/vpnclient/trust_store.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

namespace vpnservice {
namespace {

using testsupport::authority;
using testsupport::clientCredential;

using testsupport::Authority;
using testsupport::KeyKind;

constexpr std::string_view kPassword = "Pa55<word>";

// The service with one account, served on a free port of 127.0.0.1 by a
// thread of its own, and every log line it writes.
class RunningService {
 public:
  // The port is bound and stored before the thread starts, so port() and endpoint() can read port_
  // without a lock.
  RunningService() {
    const std::string hash = formatPasswordHash(*hashPassword(kPassword, 1000));
    // An account is one line of tab-separated fields: number, name, department, password hash. The
    // login test expects the first three back in the reply.
    service_.emplace(*Accounts::parse("E1001\t张三\t研发部\t" + hash + "\n"), systemClock());
    const testsupport::Credential server = authority().server();
    server_ = std::move(*HttpsServer::make({server.certPem, server.keyPem, authority().certPem()},
                                           *service_, [this](std::string_view line) {
                                             // The sink is called while the server works and the
                                             // test may read log_ at the same time, hence the
                                             // lock. The line is only a view, so a string copy of
                                             // it is stored.
                                             std::lock_guard lock(mutex_);
                                             log_.emplace_back(line);
                                           }));
    port_ = *server_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->serve(); });
  }
  // stop() has to come first, since the thread stays in serve() until then and join() would wait
  // forever. The join also keeps the thread from using members that are already destroyed.
  ~RunningService() {
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string endpoint() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/api/vpn/access";
  }
  // The log lines without their time stamps.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    // Cuts up to and including the first space, which ends the time stamp. In a line without a
    // space find() gives npos, npos + 1 wraps to 0, and the line is kept whole.
    for (const std::string& line : log_) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

 private:
  // Optional because it is built in the constructor's body, once the hash exists. It is declared
  // before server_, which was given a reference to it, so that it is destroyed after it.
  std::optional<AccessService> service_;
  std::unique_ptr<HttpsServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// One TLS connection to the service, presenting the test client certificate,
// for requests written byte by byte.
class RawConnection {
 public:
  // The results of the socket calls are not looked at one by one; a failure among them shows up as
  // a failed SSL_connect.
  explicit RawConnection(int port) : context_(SSL_CTX_new(TLS_client_method())) {
    vpnclient::KeyPair pair =
        *vpnclient::loadKeyPair(clientCredential().certPem, clientCredential().keyPem);
    // The context takes its own references to the certificate and the key, so pair may go at the
    // end of the constructor. Only the first certificate of the chain is presented.
    SSL_CTX_use_certificate(context_, pair.chain.front().get());
    SSL_CTX_use_PrivateKey(context_, pair.key.get());
    // The context becomes the owner of the store, hence release().
    SSL_CTX_set_cert_store(context_, vpnclient::trustRoots(authority().certPem())->release());
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A read gives up after two seconds of silence. Without this limit closedByService() would
    // hang on a connection that the service keeps open.
    timeval limit{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    EXPECT_EQ(SSL_connect(ssl_), 1);
  }
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and it is
  // closed here, last.
  ~RawConnection() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    close(fd_);
  }

  // Whether all the bytes went out.
  bool send(std::string_view bytes) {
    // SSL_write must not be called with a length of zero; the loop condition sees to that, and
    // empty input counts as sent.
    while (!bytes.empty()) {
      const int written = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // The next answer: its status line, and its body as Content-Length says.
  std::pair<std::string, std::string> answer() {
    std::size_t end;
    // Reads on until the blank line that ends the head has arrived; if the stream ends or times
    // out before that, the answer is a pair of empty strings.
    while ((end = held_.find("\r\n\r\n")) == std::string::npos && fill()) {
    }
    if (end == std::string::npos) return {};
    const std::string head = held_.substr(0, end);
    const std::size_t at = head.find("Content-Length: ");
    // "Content-Length: " is 16 characters long, so the number starts at at + 16, and stoul stops
    // at the line end after it. An answer without the header is taken to have no body.
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    // The body starts 4 bytes after end, past the blank line. With end at 100 and a length of 20,
    // reading goes on until 124 bytes are held.
    while (held_.size() < end + 4 + length && fill()) {
    }
    std::pair<std::string, std::string> result{head.substr(0, head.find("\r\n")),
                                               held_.substr(end + 4, length)};
    // Bytes past this answer stay in held_ for the next call, and closedByService() counts them as
    // something still to read.
    held_.erase(0, end + 4 + length);
    return result;
  }

  // Whether the service closed the connection with nothing more to read; a
  // connection that stays open and silent until the time limit is not.
  bool closedByService() {
    if (fill() || !held_.empty()) return false;
    // A read that hit the time limit leaves EAGAIN in errno, and OpenSSL reports it as a system
    // call error or as a wish to read again. Any other failed read, such as an orderly TLS close
    // or a reset, counts as closed.
    const bool timedOut = (errno == EAGAIN || errno == EWOULDBLOCK) &&
                          (lastError_ == SSL_ERROR_SYSCALL || lastError_ == SSL_ERROR_WANT_READ);
    return !timedOut;
  }

 private:
  bool fill() {
    char buffer[4096];
    // Cleared so that an EAGAIN left by an earlier call is not mistaken for a timeout of this
    // read.
    errno = 0;
    const int count = SSL_read(ssl_, buffer, sizeof buffer);
    if (count <= 0) {
      lastError_ = SSL_get_error(ssl_, count);
      return false;
    }
    held_.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  SSL_CTX* context_;
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string held_;
  int lastError_ = SSL_ERROR_NONE;
};

// Each extra header must bring its own line end, as in "Content-Encoding: gzip\r\n", because
// Content-Length follows directly.
std::string post(std::string_view path, std::string_view body, std::string_view headers = "") {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

constexpr std::string_view kHello = R"({"action":"hello","device":{}})";

TEST(HttpsServer, ClientRunsHelloAndLoginOverOneConnection) {
  RunningService running;
  const vpnproto::Bundle bundle{running.endpoint(), clientCredential().certPem,
                                clientCredential().keyPem, "v1.0", authority().certPem()};
  std::unique_ptr<vpnclient::HttpClient> client = std::move(*vpnclient::Client(bundle));
  vpnproto::Device device{"linux", "amd64", "pc1", "zhang", "Zhang San", "1000", "1000", "Linux"};
  const vpnclient::Exchanged hello =
      vpnclient::Exchange(*client, bundle, {"hello", device, "", "", ""});
  ASSERT_EQ(hello.error, std::nullopt);
  EXPECT_EQ(hello.reply.IP, "127.0.0.1");
  EXPECT_EQ(hello.reply.Message, messages::kHello);

  const vpnclient::Exchanged login = vpnclient::Exchange(
      *client, bundle, {"login", {}, hello.reply.Challenge, "E1001", std::string(kPassword)});
  ASSERT_EQ(login.error, std::nullopt);
  vpnproto::Reply expected;
  expected.Message = messages::kLogin;
  expected.EmpNo = "E1001";
  expected.Name = "张三";
  expected.Department = "研发部";
  EXPECT_EQ(login.reply, expected);

  // The first login used up the challenge, so the very same request is now refused. The client
  // appends the HTTP status to the service's message.
  const vpnclient::Exchanged again = vpnclient::Exchange(
      *client, bundle, {"login", {}, hello.reply.Challenge, "E1001", std::string(kPassword)});
  EXPECT_EQ(again.error, vpnproto::Error{std::string(messages::kBadChallenge) + " (HTTP 403)"});

  EXPECT_EQ(running.log(), (std::vector<std::string>{
                               R"("127.0.0.1" "POST" "/api/vpn/access" "hello" 200)",
                               R"("127.0.0.1" "POST" "/api/vpn/access" "login" 200)",
                               R"("127.0.0.1" "POST" "/api/vpn/access" "login" 403)",
                           }));
}

TEST(HttpsServer, KeepsTheConnectionOpenBetweenRequests) {
  RunningService running;
  RawConnection connection(running.port());
  // Had the service closed the connection after an answer, the next round would fail to send or
  // get an empty status line.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(connection.send(post("/api/vpn/access", kHello)));
    EXPECT_EQ(connection.answer().first, "HTTP/1.1 200 OK");
  }
}

TEST(HttpsServer, RefusesOtherMethodsPathsAndLongBodiesAndCloses) {
  struct Case {
    std::string request;
    std::string statusLine;
    std::string body;
    std::string logLine;
  };
  // One byte over the limit: 16385 spaces.
  const std::string tooLong(HttpsServer::kMaxBody + 1, ' ');
  const std::string chunked =
      "POST /api/vpn/access HTTP/1.1\r\nHost: x\r\n"
      "Transfer-Encoding: chunked\r\n\r\n4001\r\n" +
      tooLong.substr(1) + "\r\n0\r\n\r\n";
  // Compressed, the body is far below the limit, but it unpacks to 100000 bytes, so only a count
  // made after decoding refuses it.
  const std::string bomb = post("/api/vpn/access", testsupport::gzip(std::string(100000, ' ')),
                                "Content-Encoding: gzip\r\n");
  // The unknown method and the bad HTTP version are logged with an empty address and path. The
  // dash, without quotes, stands where no action was read. The path must match exactly: a trailing
  // slash is enough for a 404.
  const Case cases[] = {
      {"GET /api/vpn/access HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
       R"({"message":"只接受 POST 请求"})", R"("127.0.0.1" "GET" "/api/vpn/access" - 405)"},
      {"BREW /api/vpn/access HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
       R"({"message":"只接受 POST 请求"})", R"("" "BREW" "" - 405)"},
      {"POST /api/vpn/access HTTP/9\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request",
       R"({"message":"请求格式不正确"})", R"("" "POST" "" - 400)"},
      {post("/api/vpn/access/", kHello), "HTTP/1.1 404 Not Found", R"({"message":"没有这个接口"})",
       R"("127.0.0.1" "POST" "/api/vpn/access/" - 404)"},
      {post("/api/vpn/access", tooLong), "HTTP/1.1 413 Payload Too Large",
       R"({"message":"请求内容过大"})", R"("127.0.0.1" "POST" "/api/vpn/access" - 413)"},
      {chunked, "HTTP/1.1 413 Payload Too Large", R"({"message":"请求内容过大"})",
       R"("127.0.0.1" "POST" "/api/vpn/access" - 413)"},
      {bomb, "HTTP/1.1 413 Payload Too Large", R"({"message":"请求内容过大"})",
       R"("127.0.0.1" "POST" "/api/vpn/access" - 413)"},
  };
  // A new service for each case, so that its log holds that case's line alone.
  for (const Case& c : cases) {
    RunningService running;
    RawConnection connection(running.port());
    // A valid request follows the refused one in the same bytes. If the service read on after the
    // refusal, a second answer and a second log line would appear.
    ASSERT_TRUE(connection.send(c.request + post("/api/vpn/access", kHello)));
    EXPECT_EQ(connection.answer(), std::make_pair(c.statusLine, c.body)) << c.request.substr(0, 40);
    EXPECT_TRUE(connection.closedByService()) << c.request.substr(0, 40);
    EXPECT_EQ(running.log(), std::vector<std::string>{c.logLine}) << c.request.substr(0, 40);
  }
}

TEST(HttpsServer, StopsReadingABodyWithoutLengthPastTheLimit) {
  RunningService running;
  RawConnection connection(running.port());
  ASSERT_TRUE(connection.send(
      "POST /api/vpn/access HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // The chunk size is in hex: 100000 is 0x100000, or 1 MiB.
  const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
  bool sentAll = true;
  // Up to 64 MiB is offered and the closing zero-length chunk is never sent, so the refusal has to
  // come in the middle of the body. A failed send shows that the service stopped taking bytes.
  for (int i = 0; i < 64 && sentAll; ++i) sentAll = connection.send(chunk);
  EXPECT_FALSE(sentAll);
  EXPECT_EQ(running.log(),
            std::vector<std::string>{R"("127.0.0.1" "POST" "/api/vpn/access" - 413)"});
}

TEST(HttpsServer, HandshakeFailsWithoutACertificateFromTheClientCa) {
  RunningService running;
  const Authority other("another CA");
  // A client certificate from a different CA. The client itself still trusts the right CA for the
  // server, so the server's certificate is not what makes the exchange fail.
  const testsupport::Credential foreign = other.client(KeyKind::Ecdsa);
  const vpnproto::Bundle bundle{running.endpoint(), foreign.certPem, foreign.keyPem, "v1.0",
                                authority().certPem()};
  std::unique_ptr<vpnclient::HttpClient> client = std::move(*vpnclient::Client(bundle));
  const vpnclient::Exchanged hello =
      vpnclient::Exchange(*client, bundle, {"hello", {}, "", "", ""});
  ASSERT_TRUE(hello.error.has_value());
  EXPECT_TRUE(hello.error->text.starts_with("Post \"" + running.endpoint() + "\": "))
      << hello.error->text;
  // No log line, because the connection failed before a request was read.
  EXPECT_EQ(running.log(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vpnservice
