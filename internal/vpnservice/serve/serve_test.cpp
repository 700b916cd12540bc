// The real service as a process, used over real sockets from addresses of
// 127.0.0.0/8: its listeners as it sets them up (TLS, health, records), the
// log and the operations around them. The listeners' own deadlines, caps and
// limits are tested in process, beside the listener (http_listener_test.cpp).
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "internal/vpnclient/exchange.h"
#include "internal/vpnclient/http_client.h"
#include "internal/vpnproto/json_reader.h"
#include "internal/vpnservice/messages.h"
#include "internal/vpnservice/settings.h"
#include "tests/support/postgres_server.h"
#include "tests/support/service_process.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

namespace vpnservice {
namespace {

using namespace std::chrono_literals;
using testsupport::authority;
using testsupport::bodyOf;
using testsupport::clientCredential;
using testsupport::connectFrom;
using testsupport::healthPort;
using testsupport::kHelloBody;
using testsupport::metricValue;
using testsupport::plainRequest;
using testsupport::postRequest;
using testsupport::RawTls;
using testsupport::ServiceProcess;
using testsupport::TlsOptions;

// A hello and a login of the test account through the client library, on
// one connection.
void helloAndLogin(const ServiceProcess& service) {
  const vpnproto::Bundle bundle{service.endpoint(), clientCredential().certPem,
                                clientCredential().keyPem, "v1.0", authority().certPem()};
  std::unique_ptr<vpnclient::HttpClient> client = std::move(*vpnclient::Client(bundle));
  const vpnclient::Exchanged first =
      vpnclient::Exchange(*client, bundle, {"hello", {}, "", "", ""});
  ASSERT_EQ(first.error, std::nullopt);
  const vpnclient::Exchanged login = vpnclient::Exchange(
      *client, bundle,
      {"login", {}, first.reply.Challenge, "E1001", std::string(testsupport::kServicePassword)});
  ASSERT_EQ(login.error, std::nullopt);
}

// The top-level members of a JSON object whose values are texts or numbers,
// or nothing when the line is not one such object.
class FlatObject : public vpnproto::JsonHandler {
 public:
  void value(vpnproto::JsonKind kind, std::string_view text) override {
    if (kind == vpnproto::JsonKind::Object || kind == vpnproto::JsonKind::Array) {
      ++depth_;
      flat_ = flat_ && depth_ == 1 && kind == vpnproto::JsonKind::Object;
    } else {
      members[key_] = text.empty() && kind == vpnproto::JsonKind::Number ? "#" : std::string(text);
    }
  }
  void key(std::string_view key) override { key_ = key; }
  void close() override { --depth_; }

  static std::optional<std::map<std::string, std::string>> parse(std::string_view line) {
    FlatObject object;
    vpnproto::JsonReader reader(object);
    if (reader.feed(line) != line.size() || reader.end() || !object.flat_) return std::nullopt;
    return object.members;
  }

  std::map<std::string, std::string> members;

 private:
  int depth_ = 0;
  bool flat_ = true;
  std::string key_;
};

TEST(Serve, ABusyPortFailsWithOneLine) {
  ServiceProcess first;
  ASSERT_TRUE(first.started());
  const std::string& dir = first.directory();
  const testsupport::ProgramResult second =
      testsupport::runService({"serve", "--listen", "127.0.0.1:" + std::to_string(first.port()),
                               "--cert", dir + "/server.pem", "--key", dir + "/server.key",
                               "--client-ca", dir + "/ca.pem", "--database", dir + "/gatepass.db"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err,
            "gatepass-service: cannot listen on 127.0.0.1:" + std::to_string(first.port()) +
                ": the port is in use by another program\n");
}

TEST(Serve, ResumesATls12Session) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  SSL_SESSION* session = nullptr;
  {
    RawTls first(service.port(), {.maxVersion = TLS1_2_VERSION});
    ASSERT_TRUE(first.handshaken());
    ASSERT_TRUE(first.send(postRequest("/api/vpn/access", kHelloBody)));
    EXPECT_EQ(first.answer().first, "HTTP/1.1 200 OK");
    session = SSL_get1_session(first.ssl());
    SSL_shutdown(first.ssl());
  }
  RawTls second(service.port(), {.maxVersion = TLS1_2_VERSION, .session = session});
  SSL_SESSION_free(session);
  ASSERT_TRUE(second.handshaken());
  EXPECT_EQ(SSL_session_reused(second.ssl()), 1);
  ASSERT_TRUE(second.send(postRequest("/api/vpn/access", kHelloBody)));
  EXPECT_EQ(second.answer().first, "HTTP/1.1 200 OK");
}

TEST(Serve, LogsAFailedHandshakeWithReasonSourceAndSubject) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const testsupport::Authority other("another CA");
  testsupport::CertificateRequest request;
  request.commonName = "intruder";
  request.usage = testsupport::Usage::Client;
  const testsupport::Credential foreign = other.issue(request);
  EXPECT_FALSE(
      RawTls(service.port(), {.credential = &foreign, .maxVersion = TLS1_2_VERSION}).handshaken());
  EXPECT_FALSE(RawTls(service.port(),
                      {.source = "127.0.0.5", .certificate = false, .maxVersion = TLS1_2_VERSION})
                   .handshaken());

  const std::regex foreignLine(R"(^\S+Z handshake_failed listener="access" source="[0-9a-f]{16}" )"
                               R"(reason="certificate verify failed.*" subject="CN=intruder"$)");
  const std::regex anonymousLine(
      R"(^\S+Z handshake_failed listener="access" source="[0-9a-f]{16}" )"
      R"(reason="peer did not return a certificate.*"$)");
  std::optional<std::string> line = service.awaitLine("subject=");
  ASSERT_TRUE(line);
  EXPECT_TRUE(std::regex_match(*line, foreignLine)) << *line;
  line = service.awaitLine("did not return");
  ASSERT_TRUE(line);
  EXPECT_TRUE(std::regex_match(*line, anonymousLine)) << *line;
  // Source tags, never addresses.
  for (const std::string& logged : service.log()) {
    if (logged.find("source=") == std::string::npos) continue;
    EXPECT_EQ(logged.find("127.0.0."), std::string::npos) << logged;
  }
}

TEST(Serve, JsonLogLinesParseAndHoldNoPassword) {
  ServiceProcess service({"--log-format=json"});
  ASSERT_TRUE(service.started());
  ASSERT_NO_FATAL_FAILURE(helloAndLogin(service));
  ASSERT_TRUE(service.awaitLine("\"login\""));
  EXPECT_FALSE(
      RawTls(service.port(), {.certificate = false, .maxVersion = TLS1_2_VERSION}).handshaken());
  ASSERT_TRUE(service.awaitLine("handshake_failed"));

  std::vector<std::map<std::string, std::string>> events;
  for (const std::string& line : service.log()) {
    EXPECT_EQ(line.find("Pa55"), std::string::npos) << line;
    std::optional<std::map<std::string, std::string>> event = FlatObject::parse(line);
    ASSERT_TRUE(event) << line;
    EXPECT_TRUE(std::regex_match((*event)["time"],
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    event->erase("time");
    if (event->contains("source")) (*event)["source"] = "tag";
    if (event->contains("reason")) (*event)["reason"] = "why";
    events.push_back(*event);
  }
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["event"], "notice");
  EXPECT_TRUE(events[0]["message"].starts_with("gatepass-service: listening on https://"));
  using Event = std::map<std::string, std::string>;
  EXPECT_EQ(events[1], (Event{{"event", "request"},
                              {"listener", "access"},
                              {"source", "tag"},
                              {"method", "POST"},
                              {"path", "/api/vpn/access"},
                              {"action", "hello"},
                              {"status", "#"}}));
  EXPECT_EQ(events[2], (Event{{"event", "request"},
                              {"listener", "access"},
                              {"source", "tag"},
                              {"method", "POST"},
                              {"path", "/api/vpn/access"},
                              {"action", "login"},
                              {"emp_no", "E1001"},
                              {"outcome", "admitted"},
                              {"status", "#"}}));
  EXPECT_EQ(events[3], (Event{{"event", "handshake_failed"},
                              {"listener", "access"},
                              {"source", "tag"},
                              {"reason", "why"}}));
}

TEST(Serve, AnswersHealthOnItsOwnPlainListener) {
  ServiceProcess service({"--health-listen", "0"});
  ASSERT_TRUE(service.started());
  const std::optional<std::string> line =
      service.awaitLine("gatepass-service: health check on http://127.0.0.1:");
  ASSERT_TRUE(line);
  const int port = std::stoi(line->substr(line->rfind(':') + 1));
  const std::string ok =
      plainRequest(port, "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\n")) << ok;
  EXPECT_TRUE(ok.ends_with("\r\n\r\n{\"status\":\"ok\"}")) << ok;
  EXPECT_TRUE(plainRequest(port, "POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
                  .starts_with("HTTP/1.1 405 "));
  EXPECT_TRUE(plainRequest(port, "GET /api/vpn/access HTTP/1.1\r\nHost: x\r\n\r\n")
                  .starts_with("HTTP/1.1 404 "));
  // The access listener has no such path.
  RawTls access(service.port());
  ASSERT_TRUE(access.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(access.answer().first, "HTTP/1.1 404 Not Found");
}

// A health check that the store does not answer in time: 503, within the
// deadline, with the cause.
void expectHealthAnsweredLate(int port) {
  const auto started = std::chrono::steady_clock::now();
  const std::string stuck =
      plainRequest(port, "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(stuck.starts_with("HTTP/1.1 503 ")) << stuck;
  EXPECT_EQ(bodyOf(stuck),
            R"({"status":"unavailable","cause":"the store did not answer within 1000 ms"})");
}

TEST(Serve, AnswersHealth503WithTheCauseWhenTheStoreHangsOrFails) {
  ServiceProcess service({"--health-listen", "0"});
  ASSERT_TRUE(service.started());
  const int port = healthPort(service);
  const std::string get = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  EXPECT_TRUE(plainRequest(port, get).starts_with("HTTP/1.1 200 OK\r\n"));

  // Another connection holds the write lock, as a stuck writer would.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((service.directory() + "/gatepass.db").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(other);
  expectHealthAnsweredLate(port);

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK; DROP TABLE record_totals;", nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(other);
  sqlite3_close(other);
  const std::string failing = plainRequest(port, get);
  EXPECT_TRUE(failing.starts_with("HTTP/1.1 503 ")) << failing;
  EXPECT_TRUE(bodyOf(failing).starts_with(R"({"status":"unavailable","cause":"the store failed: )"))
      << failing;
  EXPECT_NE(failing.find("no such table: record_totals"), std::string::npos) << failing;
}

// PostgreSQL stopped (not ended) holds the store's calls until their
// deadline; the health check is answered 503 within its own meanwhile, and
// 200 again once the server goes on.
TEST(Serve, AnswersHealth503InTimeWhilePostgresqlIsStoppedAnd200OnceItGoesOn) {
  testsupport::PostgresServer server;
  ASSERT_FALSE(server.url().empty());
  ServiceProcess service({"--health-listen", "0"}, {}, server.url());
  ASSERT_TRUE(service.started());
  const int port = healthPort(service);
  const std::string get = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  EXPECT_TRUE(plainRequest(port, get).starts_with("HTTP/1.1 200 OK\r\n"));

  server.freeze();
  for (int i = 0; i < 3; ++i) expectHealthAnsweredLate(port);
  server.thaw();
  std::string healthy;
  for (int tries = 0; tries < 20 && !healthy.starts_with("HTTP/1.1 200 OK\r\n"); ++tries) {
    healthy = plainRequest(port, get);
  }
  EXPECT_EQ(bodyOf(healthy), R"({"status":"ok"})");
  EXPECT_EQ(service.stop(), 0);
}

TEST(Serve, ServesMetricsInTheTextFormatAndTheyMove) {
  ServiceProcess service({"--health-listen", "0"});
  ASSERT_TRUE(service.started());
  const int port = healthPort(service);
  const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string before = bodyOf(plainRequest(port, get));

  ASSERT_NO_FATAL_FAILURE(helloAndLogin(service));
  ASSERT_TRUE(service.awaitLine("outcome=\"admitted\""));
  const std::string answer = plainRequest(port, get);
  EXPECT_NE(answer.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
            std::string::npos)
      << answer;
  const std::string after = bodyOf(answer);

  const std::regex line(
      R"((# (HELP|TYPE) [a-z_]+ .+)|([a-z_]+(\{[a-z_]+="[^"]*"(,[a-z_]+="[^"]*")*\})? [-+0-9.eInf]+))");
  std::istringstream lines(after);
  for (std::string text; std::getline(lines, text);) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
  }
  const std::string hellos =
      R"(gatepass_requests_total{listener="access",action="hello",status="200"})";
  EXPECT_EQ(metricValue(before, hellos), -1);
  EXPECT_EQ(metricValue(after, hellos), 1);
  EXPECT_EQ(metricValue(after, R"(gatepass_logins_total{outcome="admitted"})"), 1);
  EXPECT_EQ(metricValue(after, R"(gatepass_password_checks_total{scheme="argon2id"})"), 1);
  EXPECT_EQ(metricValue(after, R"(gatepass_password_checks_total{scheme="pbkdf2-sha256"})"), 0);
  EXPECT_EQ(metricValue(after, R"(gatepass_password_checks_total{scheme="none"})"), 0);
  EXPECT_EQ(metricValue(after, R"(gatepass_password_rehashes_total)"), 0);
  EXPECT_EQ(metricValue(after, R"(gatepass_records_kept)"), 1);
  // The client's connection may be closing still; the one asking is open.
  EXPECT_GE(metricValue(after, R"(gatepass_connections_open{listener="access"})"), 0);
  EXPECT_EQ(metricValue(after, R"(gatepass_connections_open{listener="health"})"), 1);
  EXPECT_EQ(metricValue(after, R"(gatepass_pool_queued{pool="store"})"), 0);
  EXPECT_GE(metricValue(after, R"(gatepass_store_call_seconds_count{call="addRecords"})"), 1);
}

TEST(Serve, ServesTheRecordsListenerWithoutAClientCertificate) {
  ServiceProcess service({"--records-listen", "127.0.0.1:0"});
  ASSERT_TRUE(service.started());
  const std::optional<std::string> line =
      service.awaitLine("gatepass-service: records page on https://127.0.0.1:");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->ends_with("/records")) << *line;
  const int port = std::stoi(line->substr(line->rfind(':') + 1));
  RawTls browser(port, {.certificate = false});
  ASSERT_TRUE(browser.handshaken());
  ASSERT_TRUE(browser.send("GET /records HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(browser.answer().first, "HTTP/1.1 200 OK");
}

// A socket in the place of systemd's for Type=notify: what the service
// tells it, message by message.
class NotifySocket {
 public:
  NotifySocket() {
    char directory[] = "/tmp/gatepass-notify-XXXXXX";
    EXPECT_NE(mkdtemp(directory), nullptr);
    directory_ = directory;
    path_ = directory_ + "/notify";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
    rmdir(directory_.c_str());
  }
  std::string variable() const { return "NOTIFY_SOCKET=" + path_; }
  // The next message, or empty after five seconds without one.
  std::string next() {
    char message[256];
    const ssize_t count = recv(fd_, message, sizeof message, 0);
    return count > 0 ? std::string(message, static_cast<std::size_t>(count)) : "";
  }

 private:
  std::string directory_;
  std::string path_;
  int fd_ = -1;
};

TEST(Serve, TellsSystemdWhenReady) {
  NotifySocket systemd;
  ServiceProcess service({}, {systemd.variable()});
  ASSERT_TRUE(service.started());
  EXPECT_EQ(systemd.next(), "READY=1");
}

// The challenge of a hello's answer.
std::string challengeOf(std::string_view body) {
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(body.begin(), body.end(), match,
                         std::regex(R"re("challenge":"([^"]+)")re"))) {
    return "";
  }
  return match[1];
}

TEST(Serve, AnswersTheLoginsInProgressOnSigtermThenEndsWithStatusZero) {
  NotifySocket systemd;
  ServiceProcess service({}, {systemd.variable()});
  ASSERT_TRUE(service.started());
  ASSERT_EQ(systemd.next(), "READY=1");
  // Two logins, each on its connection, hashed at the work budget on the
  // two hashing threads while the signal comes.
  std::vector<std::unique_ptr<RawTls>> logins;
  for (int i = 0; i < 2; ++i) {
    logins.push_back(std::make_unique<RawTls>(service.port()));
    ASSERT_TRUE(logins.back()->send(postRequest("/api/vpn/access", kHelloBody)));
    const auto [status, body] = logins.back()->answer();
    ASSERT_EQ(status, "HTTP/1.1 200 OK");
    const std::string login = R"({"action":"login","device":{},"challenge":")" + challengeOf(body) +
                              R"(","emp_no":"E1001","password":")" +
                              std::string(testsupport::kServicePassword) + R"("})";
    ASSERT_TRUE(logins.back()->send(postRequest("/api/vpn/access", login)));
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(kill(service.pid(), SIGTERM), 0);
  for (const auto& login : logins) {
    const auto [status, body] = login->answer();
    EXPECT_EQ(status, "HTTP/1.1 200 OK") << body;
    EXPECT_NE(body.find(R"("emp_no":"E1001")"), std::string::npos) << body;
    EXPECT_TRUE(login->closedByService());
  }
  EXPECT_EQ(systemd.next(), "STOPPING=1");
  EXPECT_EQ(service.awaitExit(5s), 0);
  EXPECT_TRUE(service.awaitLine("gatepass-service: stopped"));
}

// A stopping instance goes on answering its health check, with 404
// "stopping" (a load balancer then sends it nothing new), until the request
// under way on it is answered and it ends.
TEST(Serve, AnswersHealth404StoppingUntilTheRequestUnderWayIsAnswered) {
  ServiceProcess service({"--health-listen", "0"});
  ASSERT_TRUE(service.started());
  const int health = healthPort(service);
  ASSERT_NE(health, 0);
  const std::string hello = postRequest("/api/vpn/access", kHelloBody);
  const std::size_t half = hello.size() - kHelloBody.size() / 2;
  RawTls underWay(service.port());
  ASSERT_TRUE(underWay.send(hello.substr(0, half)));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(kill(service.pid(), SIGTERM), 0);
  std::this_thread::sleep_for(300ms);
  const std::string get = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string stopping = plainRequest(health, get);
  EXPECT_TRUE(stopping.starts_with("HTTP/1.1 404 Not Found\r\n")) << stopping;
  EXPECT_EQ(bodyOf(stopping), R"({"status":"stopping"})");
  EXPECT_EQ(connectFrom("127.0.0.1", service.port()), -1);
  ASSERT_TRUE(underWay.send(hello.substr(half)));
  EXPECT_EQ(underWay.answer().first, "HTTP/1.1 200 OK");
  EXPECT_EQ(service.awaitExit(5s), 0);
}

std::string commonName(X509* certificate) {
  if (certificate == nullptr) return "";
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
  return name;
}

// The common name of the certificate the service presented.
std::string presentedName(const RawTls& connection) {
  return commonName(SSL_get0_peer_certificate(connection.ssl()));
}

// The common names of every certificate the service sent, its own first.
std::vector<std::string> presentedChain(const RawTls& connection) {
  std::vector<std::string> names;
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(connection.ssl());
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i)
    names.push_back(commonName(sk_X509_value(chain, i)));
  return names;
}

void replaceFile(const std::string& path, std::string_view text) {
  std::ofstream(path + ".new", std::ios::binary) << text;
  std::filesystem::rename(path + ".new", path);
}

TEST(Serve, ReadsItsKeyPairAndClientCaAgainOnSighupAndKeepsOpenConnections) {
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const std::string& dir = service.directory();
  RawTls before(service.port());
  ASSERT_TRUE(before.handshaken());
  EXPECT_EQ(presentedName(before), "gatepass test");

  testsupport::CertificateRequest request;
  request.commonName = "gatepass rotated";
  const testsupport::Credential rotated = authority().issue(request);
  const testsupport::Authority other("another CA");
  testsupport::CertificateRequest clientRequest;
  clientRequest.commonName = "another client";
  clientRequest.usage = testsupport::Usage::Client;
  const testsupport::Credential otherClient = other.issue(clientRequest);
  const TlsOptions byOtherClient{.credential = &otherClient, .maxVersion = TLS1_2_VERSION};
  EXPECT_FALSE(RawTls(service.port(), byOtherClient).handshaken());

  replaceFile(dir + "/server.pem", rotated.certPem);
  replaceFile(dir + "/server.key", rotated.keyPem);
  replaceFile(dir + "/ca.pem", authority().certPem() + other.certPem());
  ASSERT_EQ(kill(service.pid(), SIGHUP), 0);
  ASSERT_TRUE(service.awaitLine(" reload message="));
  RawTls after(service.port());
  ASSERT_TRUE(after.handshaken());
  EXPECT_EQ(presentedName(after), "gatepass rotated");
  EXPECT_TRUE(RawTls(service.port(), byOtherClient).handshaken());
  // The connection opened before goes on with what it started with.
  ASSERT_TRUE(before.send(postRequest("/api/vpn/access", kHelloBody)));
  EXPECT_EQ(before.answer().first, "HTTP/1.1 200 OK");
  EXPECT_EQ(presentedName(before), "gatepass test");

  // A file that does not load: the set in use stays, and one line says why.
  replaceFile(dir + "/server.pem", "not a certificate\n");
  ASSERT_EQ(kill(service.pid(), SIGHUP), 0);
  const std::optional<std::string> failed = service.awaitLine("reload_failed");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find(R"(reason="server certificate: no certificate in PEM form")"),
            std::string::npos)
      << *failed;
  RawTls still(service.port());
  ASSERT_TRUE(still.handshaken());
  EXPECT_EQ(presentedName(still), "gatepass rotated");
  ASSERT_TRUE(still.send(postRequest("/api/vpn/access", kHelloBody)));
  EXPECT_EQ(still.answer().first, "HTTP/1.1 200 OK");
}

TEST(Serve, PresentsTheCertificatesOfItsCertificateFileAndNoOthers) {
  // The test CA issued the server's certificate and is the client CA too:
  // the service adds no issuer of its own accord from the client CAs.
  ServiceProcess service;
  ASSERT_TRUE(service.started());
  const std::string& dir = service.directory();
  RawTls leafOnly(service.port());
  ASSERT_TRUE(leafOnly.handshaken());
  EXPECT_EQ(presentedChain(leafOnly), std::vector<std::string>{"gatepass test"});

  std::ostringstream leaf;
  leaf << std::ifstream(dir + "/server.pem").rdbuf();
  replaceFile(dir + "/server.pem", leaf.str() + authority().certPem());
  ASSERT_EQ(kill(service.pid(), SIGHUP), 0);
  ASSERT_TRUE(service.awaitLine(" reload message="));
  RawTls withIssuer(service.port());
  ASSERT_TRUE(withIssuer.handshaken());
  EXPECT_EQ(presentedChain(withIssuer),
            (std::vector<std::string>{"gatepass test", "gatepass test CA"}));
}

TEST(Serve, WritesNoCoreFileWhateverLimitItStartsWith) {
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &inherited), 0);
  // A soft limit the process could write a core file under, and raise.
  const rlimit allowing{std::min<rlim_t>(1 << 20, inherited.rlim_max), inherited.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &allowing), 0);
  ServiceProcess service;
  setrlimit(RLIMIT_CORE, &inherited);
  ASSERT_TRUE(service.started());
  std::ifstream limits("/proc/" + std::to_string(service.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max core file size")) {
  }
  EXPECT_TRUE(std::regex_search(line, std::regex(R"(^Max core file size +0 +0 )"))) << line;
}

}  // namespace
}  // namespace vpnservice
