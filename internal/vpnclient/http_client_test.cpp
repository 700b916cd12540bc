/*
 * Runs the HTTPS client over real TLS against scripted servers inside the test process, and checks
 * both sides of the exchange. A bundle built from the shared test authority goes to Client or
 * makeClient, post sends one request and gathers the result with the body bytes, and the
 * expectations then compare failure texts, status and body with what the server recorded. Answers
 * are scripted before the request that consumes them. The start of OpenSSL and curl and the
 * environment variables belong to the whole process, so tests run in one process share them.
 */
#include "internal/vpnclient/http_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "internal/vpnclient/http_client_settings.h"
#include "internal/vpnclient/tls_settings.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

namespace vpnclient {
namespace {

using testsupport::authority;
using testsupport::clientCredential;

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::Authority;
using testsupport::KeyKind;
using testsupport::TlsTestServer;

// The fields are set by position: endpoint, certificate, key, a version text and last the CA.
// Client and server credentials come from the same authority, so mutual TLS succeeds unless a test
// changes one side.
vpnproto::Bundle bundleFor(const std::string& endpoint) {
  return vpnproto::Bundle{endpoint, clientCredential().certPem, clientCredential().keyPem, "v1.0",
                          authority().certPem()};
}

// The server checks client certificates against the authority that issued the one in bundleFor.
// Tests alter the returned copy before they start a server with it.
testsupport::ServerOptions serverOptions(testsupport::Credential credential) {
  testsupport::ServerOptions options;
  options.credential = std::move(credential);
  options.clientCaPem = authority().certPem();
  return options;
}

// Posts an empty body to the client's endpoint and keeps what the body sink
// receives.
struct Outcome {
  Posted posted;
  std::string body;
};
// A transport failure comes back in posted and does not end the test here, so each caller decides
// what it expects. The client must exist: callers dereference the result of Client to get it.
Outcome post(HttpClient& client) {
  Outcome outcome;
  // Answering true each time means the reader is never done early, so a transfer ends with the
  // body, the limit of 16384 bytes, a failure or the time limit. The sink refers to outcome and is
  // used only during this call.
  const HttpClient::BodySink sink = [&](std::string_view bytes) {
    outcome.body.append(bytes);
    return true;
  };
  outcome.posted = client.post(PostRequest{"agent", "text/plain", "", 16384}, sink);
  return outcome;
}

TEST(Client, ReportsTheFirstFailingStep) {
  const std::string good = "https://127.0.0.1/api/vpn/access";
  const std::string badKey = "not a key";
  struct Case {
    vpnproto::Bundle bundle;
    std::string error;
  };
  const auto& c = clientCredential();
  const auto weak = authority().client(KeyKind::Rsa512);
  const std::string ca = authority().certPem();
  // Rows carry faults of later steps too, so the text shows which step ran first: the first row
  // has a bad scheme, a bad key and a junk CA, yet must report the endpoint. The fourth passes a
  // private key as the CA, which is PEM but holds no certificate. The last two have a good CA,
  // leaving the key size as the only fault, first in the client's own certificate, then in one
  // appended to its chain.
  const Case cases[] = {
      {{"http://127.0.0.1/api/vpn/access", c.certPem, badKey, "", "junk"},
       "invalid embedded endpoint"},
      {{good, c.certPem, badKey, "", "junk"}, "client key: no PEM data found"},
      {{good, c.certPem, c.keyPem, "", "junk"}, "invalid server CA"},
      {{good, c.certPem, c.keyPem, "", c.keyPem}, "invalid server CA"},
      {{good, weak.certPem, weak.keyPem, "", ca}, "using the client certificate: ee key too small"},
      {{good, c.certPem + weak.certPem, c.keyPem, "", ca},
       "using the client certificate chain: ca key too small"},
  };
  for (const Case& test : cases) {
    const auto client = Client(test.bundle);
    ASSERT_FALSE(client.has_value()) << test.error;
    EXPECT_EQ(client.error().text, test.error);
  }
  // No server is needed, because building a client opens no connection. The empty CA in the next
  // line is valid as well: it selects the system's roots.
  EXPECT_TRUE(Client(bundleFor(good)).has_value());
  EXPECT_TRUE(Client({good, c.certPem, c.keyPem, "", ""}).has_value());
  // No address: a host name, which fails when the connection is made.
  const auto notAnAddress = Client(bundleFor("https://999.1.1.1/api/vpn/access"));
  EXPECT_TRUE(notAnAddress.has_value()) << notAnAddress.error().text;
  EXPECT_TRUE(librariesStarted());
}

TEST(Client, OffersTheSuitesAndGroupsInOrderWithoutAlpnOrTickets) {
  TlsTestServer server(serverOptions(authority().server()));
  server.script({Answer::http(200, "{}")});
  auto client = Client(bundleFor(server.url("localhost")));
  ASSERT_TRUE(client.has_value()) << client.error().text;
  const Outcome outcome = post(**client);
  ASSERT_FALSE(outcome.posted.failure) << outcome.posted.failure->text;
  // One hello means one connection, with no second attempt. The check must stop the test, since
  // the next line reads the first element.
  ASSERT_EQ(server.clientHellos().size(), 1u);
  const testsupport::ClientHello hello = server.clientHellos()[0];
  EXPECT_EQ(hello.serverName, "localhost");
  // The expected order depends on the machine: with AES hardware the AES suites come before
  // ChaCha20, without it after. The test therefore asks the same function as the client's settings
  // offer, rather than fixing one order.
  const bool aes = hasAesGcmHardware();
  const std::vector<std::uint16_t> tls13 = aes ? std::vector<std::uint16_t>{0x1301, 0x1302, 0x1303}
                                               : std::vector<std::uint16_t>{0x1303, 0x1301, 0x1302};
  const std::vector<std::uint16_t> aesGcm = {0xC02B, 0xC02F, 0xC02C, 0xC030};
  const std::vector<std::uint16_t> chacha = {0xCCA9, 0xCCA8};
  // Not the two 3DES suites, 0xC012 and 0x000A: they are left out on purpose.
  const std::vector<std::uint16_t> rest = {0xC009, 0xC013, 0xC00A, 0xC014,
                                           0x009C, 0x009D, 0x002F, 0x0035};
  std::vector<std::uint16_t> expected = tls13;
  // Order counts in the comparison below. With AES hardware the list is the 3 TLS 1.3 suites, 4
  // AES-GCM, 2 ChaCha20, the 8 of rest and the signal, 18 in all; without it the two middle groups
  // change places.
  for (const auto& part : {aes ? aesGcm : chacha, aes ? chacha : aesGcm, rest}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  expected.push_back(0x00FF);  // the renegotiation signal
  EXPECT_EQ(hello.cipherSuites, expected);
  EXPECT_EQ(hello.groups, (std::vector<std::uint16_t>{0x001D, 0x0017, 0x0018, 0x0019}));
  const auto has = [&](int extension) {
    return std::find(hello.extensions.begin(), hello.extensions.end(), extension) !=
           hello.extensions.end();
  };
  EXPECT_FALSE(has(16)) << "application protocol negotiation";
  EXPECT_FALSE(has(35)) << "session ticket";
}

TEST(Client, IgnoresProxyAndKeyLogSettingsOfTheEnvironment) {
  TlsTestServer server(serverOptions(authority().server()));
  server.script({Answer::http(200, "{}")});
  const std::string keyLog = testing::TempDir() + "gatepass-keylog.txt";
  // A file left by an earlier run would look like one made now, so it goes first.
  std::remove(keyLog.c_str());
  const char* proxy = "http://127.0.0.1:9";
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(name, proxy, 1);
  }
  // Set before Client, since startLibraries removes this variable just before it starts curl, and
  // does so once per process.
  setenv("SSLKEYLOGFILE", keyLog.c_str(), 1);
  auto client = Client(bundleFor(server.url()));
  const Outcome outcome = post(**client);
  // The variables would otherwise reach later tests in this process. No ASSERT stands between
  // setting and unsetting them, so a failed expectation cannot skip this step.
  for (const char* name :
       {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "SSLKEYLOGFILE"}) {
    unsetenv(name);
  }
  EXPECT_FALSE(outcome.posted.failure);
  EXPECT_EQ(server.requests().size(), 1u);
  // The mere existence of the file is a failure, even when it is empty.
  if (std::FILE* file = std::fopen(keyLog.c_str(), "r")) {
    ADD_FAILURE() << "the key log " << keyLog << " was made; it holds "
                  << (std::fgetc(file) == EOF ? "nothing" : "TLS secrets");
    std::fclose(file);
  }
  std::remove(keyLog.c_str());
}

TEST(Client, PresentsItsCertificateOnlyToServersNamingItsIssuer) {
  const Authority stranger("stranger CA");
  for (const bool namesOurIssuer : {true, false}) {
    auto options = serverOptions(authority().server());
    // With a certificate required, the handshake in the second round would fail; left optional,
    // the request succeeds both times and the count of certificates alone tells the rounds apart.
    options.requireClientCertificate = false;
    if (!namesOurIssuer) options.acceptableIssuerPem = stranger.certPem();
    TlsTestServer server(options);
    server.script({Answer::http(200, "{}")});
    auto client = Client(bundleFor(server.url()));
    EXPECT_FALSE(post(**client).posted.failure);
    EXPECT_EQ(server.clientCertificates(), namesOurIssuer ? 1 : 0);
  }
}

TEST(Client, SendsNoServerNameForAnAddress) {
  TlsTestServer server(serverOptions(authority().server()));
  server.script({Answer::http(200, "{}")});
  auto client = Client(bundleFor(server.url()));
  ASSERT_TRUE(client.has_value());
  EXPECT_FALSE(post(**client).posted.failure);
  ASSERT_EQ(server.clientHellos().size(), 1u);
  EXPECT_EQ(server.clientHellos()[0].serverName, "");
}

TEST(Client, RefusesServersItCannotTrust) {
  const Authority stranger("stranger CA");
  testsupport::CertificateRequest expired;
  // The validity ran from two hours ago to one hour ago.
  expired.validFromSeconds = -7200;
  expired.validToSeconds = -3600;
  testsupport::CertificateRequest otherHost;
  otherHost.dnsNames = {"elsewhere.example"};
  otherHost.ipAddresses = {"127.0.0.2"};
  testsupport::CertificateRequest clientOnly;
  clientOnly.usage = testsupport::Usage::Client;
  struct Case {
    testsupport::ServerOptions options;
    std::string cause;
  };
  testsupport::ServerOptions oldTls = serverOptions(authority().server());
  // The highest version this server speaks is below TLS 1.2, the client's minimum, so the
  // handshake ends in an alert. curlError keeps what follows the "::" of OpenSSL's text and puts
  // "TLS handshake failed: " before it; the certificate texts of the other rows pass through
  // without that prefix.
  oldTls.minVersion = 0x0301;
  oldTls.maxVersion = 0x0302;
  const Case cases[] = {
      {serverOptions(stranger.server()),
       "SSL certificate problem: unable to get local issuer certificate"},
      {serverOptions(authority().issue(expired)),
       "SSL certificate problem: certificate has expired"},
      {serverOptions(authority().issue(otherHost)), "SSL certificate problem: IP address mismatch"},
      {serverOptions(authority().issue(clientOnly)),
       "SSL certificate problem: unsuitable certificate purpose"},
      {oldTls, "TLS handshake failed: tlsv1 alert protocol version"},
  };
  for (const Case& c : cases) {
    TlsTestServer server(c.options);
    server.script({Answer::http(200, "{}")});
    auto client = Client(bundleFor(server.url()));
    ASSERT_TRUE(client.has_value());
    const Outcome outcome = post(**client);
    ASSERT_TRUE(outcome.posted.failure.has_value()) << c.cause;
    EXPECT_EQ(outcome.posted.failure->text, "Post \"" + server.url() + "\": " + c.cause);
    // The handshake fails before any HTTP is written, so the server must not have seen a request.
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(Client, TrustsTheSystemRootsOnlyWithoutCaText) {
  TlsTestServer server(serverOptions(authority().server()));
  auto bundle = bundleFor(server.url());
  // An empty CA turns on the system's roots. The test authority must not be among those of the
  // machine, or the connection would succeed.
  bundle.ServerCA = "";
  auto client = Client(bundle);
  ASSERT_TRUE(client.has_value());
  const Outcome outcome = post(**client);
  ASSERT_TRUE(outcome.posted.failure.has_value());
  EXPECT_EQ(outcome.posted.failure->text,
            "Post \"" + server.url() +
                "\": SSL certificate problem: self-signed certificate in certificate chain");
}

TEST(Client, RefusesRedirectsNamingTheLocationAsReceived) {
  TlsTestServer target(serverOptions(authority().server()));
  TlsTestServer server(serverOptions(authority().server()));
  const std::string location = target.url() + "?next=\"x\"";
  struct Case {
    std::string location;
    int status;
    std::string error;
  };
  // The first row has quotes in its location, which the failure text must escape. The second shows
  // that a relative location is named as it came, not resolved against the endpoint. The third
  // cannot be parsed, so the text names the endpoint and quotes the location inside the cause.
  const Case cases[] = {
      {location, 302,
       "Post " + std::string("\"") + target.url() + "?next=\\\"x\\\"\": 准入端点不允许重定向"},
      {"/relative", 307, "Post \"/relative\": 准入端点不允许重定向"},
      {"https://h:x/", 301,
       "Post \"" + server.url() +
           "\": failed to parse Location header \"https://h:x/\": "
           "invalid port \":x\" after host"},
  };
  for (const Case& c : cases) {
    server.script({Answer::http(c.status, "{}", {"Location: " + c.location})});
    auto client = Client(bundleFor(server.url()));
    const Outcome outcome = post(**client);
    ASSERT_TRUE(outcome.posted.failure.has_value());
    EXPECT_EQ(outcome.posted.failure->text, c.error);
    EXPECT_EQ(outcome.body, "");
  }
  // The target is a live server that would have counted a connection, so zero shows that no
  // redirect was followed.
  EXPECT_EQ(target.connections(), 0);
}

TEST(Client, PassesOnAThreeHundredWithoutLocation) {
  TlsTestServer server(serverOptions(authority().server()));
  // Each answer lacks one half of a refused redirect: 302 has no Location, and 300 has one but is
  // not among the statuses isRedirect accepts. Both must arrive as ordinary answers with their
  // bodies.
  server.script({Answer::http(302, "{}"), Answer::http(300, "{}", {"Location: /x"})});
  auto client = Client(bundleFor(server.url()));
  for (long status : {302, 300}) {
    const Outcome outcome = post(**client);
    EXPECT_FALSE(outcome.posted.failure);
    EXPECT_EQ(outcome.posted.status, status);
    EXPECT_EQ(outcome.body, "{}");
  }
}

TEST(Client, EndsARequestAtTheTimeLimit) {
  TlsTestServer server(serverOptions(authority().server()));
  // The first answer never begins, so the limit strikes before the headers and yields a request
  // failure. The second completes its headers and sends 1 of 10 body bytes before hanging, so the
  // status and that byte survive and only bodyFailure is set.
  server.script({Answer::none(), Answer::raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{")
                                     .end(testsupport::Ending::Hang)});
  auto client = makeClient(bundleFor(server.url()), 1000ms);
  ASSERT_TRUE(client.has_value());
  const Outcome beforeHeaders = post(**client);
  ASSERT_TRUE(beforeHeaders.posted.failure.has_value());
  EXPECT_EQ(
      beforeHeaders.posted.failure->text,
      "Post \"" + server.url() + "\": time limit exceeded while awaiting the response headers");
  const auto started = std::chrono::steady_clock::now();
  const Outcome duringBody = post(**client);
  // The bound lies between the 1 second given here and the program's 15, so passing shows that the
  // shorter limit was in force, with slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(duringBody.posted.failure);
  EXPECT_EQ(duringBody.posted.status, 200);
  EXPECT_EQ(duringBody.body, "{");
  ASSERT_TRUE(duringBody.posted.bodyFailure.has_value());
}

TEST(Client, ReportsAResetInEachPhase) {
  struct Case {
    bool beforeHandshake;
    Answer answer;
    bool headersArrive;
  };
  // The resets come before the handshake, after it but before any answer, within a header line,
  // and after 1 of 9 body bytes. The pauses let the client read the bytes already sent, since a
  // reset may discard data still waiting to be read.
  const Case cases[] = {
      {true, Answer::none(), false},
      {false, Answer::raw("").end(testsupport::Ending::Reset), false},
      {false,
       Answer::raw("HTTP/1.1 200 OK\r\nContent-").pause(300ms).end(testsupport::Ending::Reset),
       false},
      {false,
       Answer::raw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{")
           .pause(300ms)
           .end(testsupport::Ending::Reset),
       true},
  };
  for (const Case& c : cases) {
    auto options = serverOptions(authority().server());
    options.resetBeforeHandshake = c.beforeHandshake;
    TlsTestServer server(options);
    server.script({c.answer});
    auto client = Client(bundleFor(server.url()));
    const Outcome outcome = post(**client);
    EXPECT_EQ(outcome.posted.failure.has_value(), !c.headersArrive);
    // Only the start of the text is compared, because the cause depends on which call in curl or
    // OpenSSL meets the reset.
    if (outcome.posted.failure) {
      EXPECT_TRUE(outcome.posted.failure->text.starts_with("Post \"" + server.url() + "\": "))
          << outcome.posted.failure->text;
    }
    // Complete headers divide the two kinds of failure: before them only failure is set, after
    // them only bodyFailure.
    EXPECT_EQ(outcome.posted.bodyFailure.has_value(), c.headersArrive);
  }
}

}  // namespace
}  // namespace vpnclient
