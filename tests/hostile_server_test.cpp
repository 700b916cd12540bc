// The whole program against access servers that misbehave in every phase of
// a request: each run ends with status 1 and one line on standard error, in
// bounded time and memory, and neither the password nor a line of the
// bundle's private key ever shows on standard output or standard error.
// The test build of the program waits 2 seconds per request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <sstream>

#include "tests/support/dialogue.h"
#include "tests/support/program.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

namespace {

using testsupport::authority;
using testsupport::clientCredential;

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::Authority;
using testsupport::BundleFile;
using testsupport::Ending;
using testsupport::Finished;
using testsupport::KeyKind;
using testsupport::ServerOptions;

constexpr std::string_view kPassword = "Pw-7qZ!distinctive-9f3K";
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's shadow memory and quarantine take about 100 MiB before
// the program does anything; a run that grows without bound still passes
// this one.
constexpr long kMemoryBoundKiB = 512 * 1024;
#else
constexpr long kMemoryBoundKiB = 64 * 1024;
#endif

const Authority& stranger() {
  static const Authority ca("stranger CA");
  return ca;
}

// The lines between the BEGIN and END lines of a PEM text.
std::vector<std::string> pemBodyLines(const std::string& pem) {
  std::vector<std::string> lines;
  std::istringstream text(pem);
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && !line.starts_with("-----")) lines.push_back(line);
  }
  return lines;
}

std::string replaced(std::string text, std::string_view name, std::string_view value) {
  for (std::size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += value.size()) {
    text.replace(at, name.size(), value);
  }
  return text;
}

Answer hello() { return testsupport::helloAnswer("hi", "c-1", "127.0.0.1"); }

Answer rawThenHang(std::string bytes) { return Answer::raw(std::move(bytes)).end(Ending::Hang); }

// One misbehaviour: how the server and the bundle differ from a good pair,
// what the server answers, and the error the run ends with ($URL stands for
// the endpoint, $PORT for the server's port).
struct Row {
  Row(std::string name, std::vector<Answer> answers, std::string error)
      : name(std::move(name)), answers(std::move(answers)), error(std::move(error)) {}
  Row&& onServer(std::function<void(ServerOptions&)> change) && {
    server = std::move(change);
    return std::move(*this);
  }
  Row&& withBundle(std::function<void(vpnproto::Bundle&)> change) && {
    bundle = std::move(change);
    return std::move(*this);
  }
  Row&& withSystemRoots(std::string pem) && {
    systemRootsPem = std::move(pem);
    return std::move(*this);
  }
  // The error is a regular expression: the words are curl's or OpenSSL's,
  // which a new version may put differently, or they depend on timing. The
  // frame, Post "<url>": <cause>, is always ours.
  Row&& errorMatching() && {
    errorIsPattern = true;
    return std::move(*this);
  }
  Row&& endingWithin(std::chrono::milliseconds bound) && {
    within = bound;
    return std::move(*this);
  }

  std::string name;
  std::vector<Answer> answers;
  std::string error;
  bool errorIsPattern = false;
  std::function<void(ServerOptions&)> server = [](ServerOptions&) {};
  std::function<void(vpnproto::Bundle&)> bundle = [](vpnproto::Bundle&) {};
  std::string systemRootsPem;             // when set, the system's trusted roots are these
  std::chrono::milliseconds within = 8s;  // two exchanges at 2 seconds each, and start-up
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const std::string kUnreadable = "准入响应不可读 (HTTP 200)";

std::vector<Row> redirectRows() {
  std::vector<Row> rows;
  for (int status : {301, 302, 303, 307, 308}) {
    rows.push_back({"Redirect" + std::to_string(status),
                    {Answer::http(status, "{}", {"Location: https://127.0.0.1:1/elsewhere"})},
                    "Post \"https://127.0.0.1:1/elsewhere\": 准入端点不允许重定向"});
  }
  rows.push_back({"RedirectAtLogin",
                  {hello(), Answer::http(302, "", {"Location: /login-elsewhere"})},
                  "Post \"/login-elsewhere\": 准入端点不允许重定向"});
  rows.push_back(
      {"RedirectToATerminalEscape",
       {Answer::http(307, "", {"Location: https://evil.example/\x1b[2J\"x"})},
       "Post \"$URL\": failed to parse Location header \"https://evil.example/\\x1b[2J\\\"x\": "
       "invalid control character in URL"});
  rows.push_back({"LocationWithABadPort",
                  {Answer::http(302, "", {"Location: https://h:x/"})},
                  "Post \"$URL\": failed to parse Location header \"https://h:x/\": "
                  "invalid port \":x\" after host"});
  rows.push_back({"LocationWithABadEscape",
                  {Answer::http(301, "", {"Location: /a%zz"})},
                  "Post \"$URL\": failed to parse Location header \"/a%zz\": "
                  "invalid URL escape \"%zz\""});
  return rows;
}

std::vector<Row> bodyRows() {
  // 128 MiB of spaces, never whole in the test's memory: the child's peak
  // memory, as the system reports it, includes the test's own peak before
  // the start.
  const std::string bomb = testsupport::gzip(std::string(1 << 20, ' '), 128);
  const std::string flood(1 << 20, ' ');
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  return {
      {"GzipBomb", {Answer::http(200, bomb, {"Content-Encoding: gzip"})}, kUnreadable},
      {"GzipThatIsNot",
       {Answer::http(200, "{\"message\":\"x\"}", {"Content-Encoding: gzip"})},
       kUnreadable},
      {"EndlessBody",
       {rawThenHang("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n" + flood + flood)},
       kUnreadable},
      {"EndlessChunkedBody",
       {rawThenHang(chunked + "100000\r\n" + flood + "\r\n100000\r\n" + flood + "\r\n")},
       kUnreadable},
      {"LongerThan16KiBWithoutACompleteValue",
       {Answer::http(200, "{\"message\":\"" + std::string(20000, 'a') + "\"}")},
       kUnreadable},
      {"ByteOrderMark", {Answer::http(200, "\xEF\xBB\xBF{}")}, kUnreadable},
      {"NestedArrays16KiB", {Answer::http(200, std::string(16384, '['))}, kUnreadable},
      {"NestedArrays1MiB", {Answer::http(200, std::string(1 << 20, '['))}, kUnreadable},
      {"NestedObjects16KiB",
       {Answer::http(200, replaced(std::string(3276, '.'), ".", "{\"a\":"))},
       kUnreadable},
      {"NestedValueUnderAnUnknownKey",
       {Answer::http(403, "{\"x\":" + std::string(8000, '[') + std::string(8000, ']') +
                              ",\"message\":\"deep\"}")},
       "deep (HTTP 403)"},
      {"NumberForAText", {Answer::http(200, R"({"message":1})")}, kUnreadable},
      {"ArrayForAText", {Answer::http(200, R"({"ip":[]})")}, kUnreadable},
      {"TextForTheDevice", {Answer::http(200, R"({"device":"x"})")}, kUnreadable},
      {"NumberAtTheTop", {Answer::http(200, "1e999999999")}, kUnreadable},
      {"HugeNumbersUnderUnknownKeys",
       {Answer::http(403,
                     R"({"a":-1e99999999999,"b":123456789012345678901234567890,"message":"n"})")},
       "n (HTTP 403)"},
      {"LeadingZero", {Answer::http(200, R"({"x":01})")}, kUnreadable},
      {"WrongTypeAtLogin", {hello(), Answer::http(200, R"({"emp_no":42})")}, kUnreadable},
      {"BadChunkSize", {Answer::raw(chunked + "zz\r\n{}\r\n0\r\n\r\n")}, kUnreadable},
      {"NegativeChunkSize", {Answer::raw(chunked + "-2\r\n{}\r\n0\r\n\r\n")}, kUnreadable},
      {"OverflowingChunkSize",
       {Answer::raw(chunked + "fffffffffffffffffffff\r\n{}\r\n0\r\n\r\n")},
       kUnreadable},
      {"ChunkLongerThanItsSize", {Answer::raw(chunked + "1\r\n{}\r\n0\r\n\r\n")}, kUnreadable},
      Row{"EmptyContentLength",
          {Answer::raw("HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n{}").end(Ending::Close)},
          "Post \"$URL\": .*Content-Length.*"}
          .errorMatching(),
  };
}

std::vector<Row> timingRows() {
  return {
      {"NoAnswer",
       {Answer::none()},
       "Post \"$URL\": time limit exceeded while awaiting the response headers"},
      {"StalledHeaders",
       {rawThenHang("HTTP/1.1 200 OK\r\nContent-")},
       "Post \"$URL\": time limit exceeded while awaiting the response headers"},
      {"StalledHeadersAtLogin",
       {hello(), rawThenHang("HTTP/1.1 200 OK\r\n")},
       "Post \"$URL\": time limit exceeded while awaiting the response headers"},
      {"StalledBody",
       {rawThenHang("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"mess")},
       kUnreadable},
      {"TrickleBody",
       {Answer::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{")
            .pause(900ms)
            .then(" ")
            .pause(900ms)
            .then(" ")
            .pause(900ms)
            .then(" ")
            .end(Ending::Hang)},
       kUnreadable},
      // The reply is complete: the program reads no further and waits for nothing.
      Row{"CompleteValueThenStall",
          {rawThenHang("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"challenge\":\"c\"}"),
           rawThenHang(
               "HTTP/1.1 403 Forbidden\r\nContent-Length: 1000\r\n\r\n{\"message\":\"denied\"}")},
          "denied (HTTP 403)"}
          .endingWithin(1500ms),
  };
}

std::vector<Row> connectionRows() {
  return {
      // The reset meets curl while connecting, during the handshake or reading.
      Row{"ResetBeforeHandshake", {Answer::none()}, "Post \"$URL\": .*([Rr]eset|[Cc]onnect).*"}
          .onServer([](ServerOptions& o) { o.resetBeforeHandshake = true; })
          .errorMatching(),
      Row{"ResetBeforeHeaders", {Answer::raw("").end(Ending::Reset)}, "Post \"$URL\": .*[Rr]eset.*"}
          .errorMatching(),
      Row{"ResetMidHeaders",
          {Answer::raw("HTTP/1.1 200 OK\r\nContent-").pause(200ms).end(Ending::Reset)},
          "Post \"$URL\": .*[Rr]eset.*"}
          .errorMatching(),
      {"ResetMidBody",
       {Answer::raw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{")
            .pause(200ms)
            .end(Ending::Reset)},
       kUnreadable},
      Row{"CloseBeforeHeaders",
          {Answer::raw("").end(Ending::Close)},
          "Post \"$URL\": .*([Ee]mpty|closed|EOF).*"}
          .errorMatching(),
      {"CloseMidBody",
       {Answer::raw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{").end(Ending::Close)},
       kUnreadable},
      Row{"NotHttp",
          {Answer::raw("SSH-2.0-OpenSSH\r\n").end(Ending::Close)},
          "Post \"$URL\": .*(HTTP/0\\.9|[Uu]nsupported|[Ww]eird|[Ii]nvalid).*"}
          .errorMatching(),
  };
}

// The reset that follows a TLS 1.3 server's late refusal, met where curl
// happens to be: asking for the peer's address, sending or receiving.
const std::string kPeerGone = ".*(not connected|[Rr]eset).*";

std::vector<Row> trustRows() {
  testsupport::CertificateRequest expired;
  expired.validFromSeconds = -7200;
  expired.validToSeconds = -3600;
  testsupport::CertificateRequest wrongHost;
  wrongHost.dnsNames = {"elsewhere.example"};
  wrongHost.ipAddresses = {"127.0.0.2"};
  const auto strangerServer = [](ServerOptions& o) { o.credential = stranger().server(); };
  const Answer ok = Answer::http(200, "{}");
  return {
      Row{"OnlyTls10And11",
          {ok},
          "Post \"$URL\": TLS handshake failed: tlsv1 alert protocol version"}
          .onServer([](ServerOptions& o) {
            o.minVersion = 0x0301;
            o.maxVersion = 0x0302;
          }),
      Row{"UntrustedCertificate", {ok}, "Post \"$URL\": .*unable to get local issuer certificate"}
          .onServer(strangerServer)
          .errorMatching(),
      Row{"ExpiredCertificate", {ok}, "Post \"$URL\": .*certificate has expired"}
          .onServer([=](ServerOptions& o) { o.credential = authority().issue(expired); })
          .errorMatching(),
      Row{"CertificateForAnotherHost", {ok}, "Post \"$URL\": .*IP address mismatch"}
          .onServer([=](ServerOptions& o) { o.credential = authority().issue(wrongHost); })
          .errorMatching(),
      // The server's CA is among the roots OpenSSL's environment variables
      // name, but the bundle names its own CA.
      Row{"CaOnlyInTheSystemRoots", {ok}, "Post \"$URL\": .*unable to get local issuer certificate"}
          .onServer(strangerServer)
          .withSystemRoots(stranger().certPem())
          .errorMatching(),
      // Without a CA in the bundle the system's roots apply: those the
      // system keeps, not those an environment variable names.
      Row{"RootsNamedByTheEnvironment",
          {ok},
          "Post \"$URL\": .*unable to get local issuer certificate"}
          .onServer(strangerServer)
          .withBundle([](vpnproto::Bundle& b) { b.ServerCA = ""; })
          .withSystemRoots(stranger().certPem())
          .errorMatching(),
      // With TLS 1.3 the server judges the certificate after the client's
      // handshake is done: its alert may come first, or the reset that
      // follows it.
      Row{"ClientCertificateRefused",
          {ok},
          "Post \"$URL\": (TLS handshake failed: tlsv1 alert unknown ca|" + kPeerGone + ")"}
          .onServer([](ServerOptions& o) {
            o.clientCaPem = stranger().certPem();
            o.acceptableIssuerPem = authority().certPem();
          })
          .errorMatching(),
      Row{"ClientCertificateNotAskedFor",
          {ok},
          "Post \"$URL\": (TLS handshake failed: tlsv13 alert certificate required|" + kPeerGone +
              ")"}
          .onServer([](ServerOptions& o) { o.clientCaPem = stranger().certPem(); })
          .errorMatching(),
  };
}

std::vector<Row> keyPairRows() {
  const auto key = [](std::string pem) { return [pem](vpnproto::Bundle& b) { b.Key = pem; }; };
  return {
      Row{"KeyNotAKey", {}, "client key: not a private key in PKCS #1, PKCS #8 or SEC 1 form"}
          .withBundle(key("-----BEGIN PRIVATE "
                          "KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n-----END "
                          "PRIVATE KEY-----\n")),
      Row{"KeyOfAnotherCertificate",
          {},
          "client key: the private key does not belong to the certificate's public key"}
          .withBundle(key(testsupport::newKeyPem(KeyKind::Ecdsa))),
      Row{"KeyOfAnotherAlgorithm",
          {},
          "client key: an RSA key does not suit the certificate's ECDSA public key"}
          .withBundle(key(testsupport::newKeyPem(KeyKind::Rsa, testsupport::KeyForm::Traditional))),
      Row{"CertificateAndKeySwapped",
          {},
          "client certificate: found a private key instead of a certificate; "
          "the certificate and key texts may have been swapped"}
          .withBundle([](vpnproto::Bundle& b) { std::swap(b.Cert, b.Key); }),
      Row{"KeyBlockDamaged", {}, "client key: no PEM data found"}.withBundle(
          [](vpnproto::Bundle& b) { b.Key = replaced(b.Key, "\n-----END", "!\n-----END"); }),
  };
}

std::vector<Row> textRows() {
  // Raw bytes that are not UTF-8, an encoded surrogate and escaped lone
  // surrogates in every field of both replies; each becomes U+FFFD.
  const std::string bad = "a\xFF\xC0\xAF\xED\xA0\x80\\udfff\\ud800z";
  const std::string shown =
      "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
      "\xEF\xBF\xBD\xEF\xBF\xBDz";
  const auto fields = [&](std::initializer_list<const char*> keys) {
    std::string object = "{";
    for (const char* k : keys)
      object += std::string(object.size() > 1 ? "," : "") + "\"" + k + "\":\"" + bad + "\"";
    return object + "}";
  };
  return {
      {"InvalidUtf8AndLoneSurrogatesInEveryField",
       {Answer::http(200, fields({"message", "challenge", "ip", "emp_no", "name", "department"})),
        Answer::http(403, fields({"message", "challenge", "ip", "emp_no", "name", "department"}))},
       shown + " (HTTP 403)"},
  };
}

std::vector<Row> allRows() {
  std::vector<Row> rows;
  for (auto group :
       {redirectRows, bodyRows, timingRows, connectionRows, trustRows, keyPairRows, textRows}) {
    for (Row& row : group()) rows.push_back(std::move(row));
  }
  return rows;
}

class HostileServer : public testing::TestWithParam<Row> {};

TEST_P(HostileServer, EndsWithOneLineAndStatusOneInBoundedTimeAndMemory) {
  const Row& row = GetParam();
  ServerOptions options;
  options.credential = authority().server();
  options.clientCaPem = authority().certPem();
  row.server(options);
  testsupport::TlsTestServer server(options);
  server.script(row.answers);
  vpnproto::Bundle bundle{server.url(), clientCredential().certPem, clientCredential().keyPem,
                          "v-test", authority().certPem()};
  row.bundle(bundle);
  const BundleFile file(bundle);
  // OpenSSL reads these variables for its default paths; the client must not.
  std::vector<std::string> environment;
  const std::string systemRoots = testing::TempDir() + "gatepass-system-roots-" + row.name + ".pem";
  if (!row.systemRootsPem.empty()) {
    std::ofstream(systemRoots) << row.systemRootsPem;
    environment = {"SSL_CERT_FILE=" + systemRoots, "SSL_CERT_DIR=/nonexistent"};
  }

  const Finished finished =
      runProgram(file, {}, "E1001\n" + std::string(kPassword) + "\n", environment);
  std::remove(systemRoots.c_str());

  std::string expected = replaced(row.error, "$URL", server.url());
  expected = replaced(expected, "$PORT", std::to_string(server.port()));
  EXPECT_EQ(finished.status, 1);
  if (row.errorIsPattern) {
    EXPECT_TRUE(std::regex_match(finished.err, std::regex("准入失败： " + expected + "\n")))
        << finished.err;
  } else {
    EXPECT_EQ(finished.err, "准入失败： " + expected + "\n");
  }
  EXPECT_LT(finished.elapsed, row.within);
  EXPECT_LT(finished.peakRssKiB, kMemoryBoundKiB);
  RecordProperty("peakRssKiB", std::to_string(finished.peakRssKiB));
  RecordProperty("elapsedMs", std::to_string(finished.elapsed.count()));
  for (const std::string* stream : {&finished.out, &finished.err}) {
    EXPECT_EQ(stream->find(kPassword), std::string::npos);
    for (const std::string& line : pemBodyLines(bundle.Key)) {
      EXPECT_EQ(stream->find(line), std::string::npos) << "a line of the private key: " << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileServer, testing::ValuesIn(allRows()),
                         [](const testing::TestParamInfo<Row>& row) { return row.param.name; });

// The matrix shows every failure; this is the run that succeeds.
TEST(Secrets, PasswordNeverShowsOnASuccessfulRun) {
  testsupport::DialogueServer server;
  server.script({hello(), testsupport::loginAnswer("准入成功", "E1001", "张三", "研发部")});
  const BundleFile file(server.bundle());
  const Finished finished = runProgram(file, {}, "E1001\n" + std::string(kPassword) + "\n");

  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.err, "");
  EXPECT_NE(finished.out.find("准入成功"), std::string::npos);
  EXPECT_EQ(finished.out.find(kPassword), std::string::npos);
  ASSERT_EQ(server.tls().requests().size(), 2u);
  EXPECT_NE(server.tls().requests()[1].body.find(kPassword), std::string::npos);
}

}  // namespace
