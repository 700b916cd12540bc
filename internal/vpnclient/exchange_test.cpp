/*
 * Runs Exchange over TLS against a scripted server on the loopback address and checks both sides:
 * what the server received, and the reply and error handed back. Each test builds a Site, gives
 * its server the answers to play, makes its exchanges and then compares the results with the
 * server's records where those matter. Tests that must show that reading stopped early demand a
 * result within one second, which is less than the client's time limit, so that waiting for the
 * limit cannot pass for success.
 */
#include "internal/vpnclient/exchange.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "internal/vpnclient/http_client_settings.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

namespace vpnclient {
namespace {

using testsupport::authority;

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::Ending;

// A server on 127.0.0.1 that wants our client certificate, a bundle for it
// and a client with a short time limit.
struct Site {
  // The server is built first, in the initializer list, because the bundle's endpoint needs its
  // URL. The bundle must then be complete before the client is made from it. The path can be
  // replaced to test other spellings of the endpoint.
  explicit Site(std::string path = "/api/vpn/access")
      : server([] {
          testsupport::ServerOptions options;
          options.credential = authority().server();
          options.clientCaPem = authority().certPem();
          return options;
        }()) {
    const auto credential = authority().client(testsupport::KeyKind::Ecdsa);
    bundle = {server.url("127.0.0.1", path), credential.certPem, credential.keyPem, "v0.6.33",
              authority().certPem()};
    // The 1500 ms bound how long a hanging server can hold up a test, and leave room above the
    // one-second checks below.
    client = std::move(*makeClient(bundle, 1500ms));
  }
  // The bundle is passed on each call, so a test may change its Version after the client was made.
  Exchanged exchange(const vpnproto::Request& request = hello()) {
    return Exchange(*client, bundle, request);
  }
  // The user name holds one backslash, which the JSON must escape. The three empty strings are
  // challenge, employee number and password; the expected body of a hello leaves them out.
  static vpnproto::Request hello() {
    return {"hello",
            {"windows", "amd64", "pc", "CORP\\ann", "Ann", "S-1", "S-2", "Windows 10.0 build 1"},
            "",
            "",
            ""};
  }

  testsupport::TlsTestServer server;
  vpnproto::Bundle bundle;
  std::unique_ptr<HttpClient> client;
};

// The first answer sets a cookie and the second request must not return it: the header list is
// compared whole and in order, so an added Cookie line would fail. One handshake for two requests
// shows that the connection was reused.
TEST(Exchange, SendsExactlyTheRequestAndReusesTheConnection) {
  Site site;
  site.server.script({
      Answer::http(200, R"({"message":"hi","challenge":"c1","ip":"10.0.0.9"})",
                   {"Set-Cookie: session=abc; Path=/"}),
      Answer::http(200, R"({"message":"ok","emp_no":"42","name":"Ann","department":"IT"})"),
  });
  const Exchanged hello = site.exchange();
  ASSERT_FALSE(hello.error) << hello.error->text;
  EXPECT_EQ(hello.reply, (vpnproto::Reply{"hi", "c1", "10.0.0.9", "", "", "", std::nullopt}));
  const vpnproto::Request login{"login", {}, "c1", "42", "p<w>"};
  const Exchanged loggedIn = site.exchange(login);
  ASSERT_FALSE(loggedIn.error) << loggedIn.error->text;
  EXPECT_EQ(loggedIn.reply.Department, "IT");

  const auto requests = site.server.requests();
  // The loop below indexes both requests, so a missing one must end the test here.
  ASSERT_EQ(requests.size(), 2u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(site.server.port());
  const std::string helloBody =
      R"({"action":"hello","device":{"os":"windows","arch":"amd64","hostname":"pc",)"
      R"("username":"CORP\\ann","name":"Ann","uid":"S-1","gid":"S-2","uname":"Windows 10.0 build 1"}})";
  const std::string loginBody =
      R"({"action":"login","device":{"os":"","arch":"","hostname":"","username":"","name":"",)"
      R"("uid":"","gid":"","uname":""},"challenge":"c1","emp_no":"42","password":"p\u003cw\u003e"})";
  const std::string bodies[] = {helloBody, loginBody};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].requestLine, "POST /api/vpn/access HTTP/1.1");
    EXPECT_EQ(requests[i].headers, (std::vector<std::string>{
                                       host, "User-Agent: Corvane-gatepass/v0.6.33",
                                       "Content-Length: " + std::to_string(bodies[i].size()),
                                       "Content-Type: application/json", "Accept-Encoding: gzip"}));
    EXPECT_EQ(requests[i].body, bodies[i]);
  }
  EXPECT_EQ(site.server.handshakes(), 1);
}

// The escaped letter and the lone "?" reach the server as written, while the empty fragment is not
// sent.
TEST(Exchange, KeepsTheEscapedPathAndBareQueryOnTheRequestLine) {
  Site site("/api/vpn/acc%65ss?#");
  site.server.script({Answer::http(200, "{}")});
  EXPECT_FALSE(site.exchange().error);
  ASSERT_EQ(site.server.requests().size(), 1u);
  EXPECT_EQ(site.server.requests()[0].requestLine, "POST /api/vpn/acc%65ss? HTTP/1.1");
}

// Builds an expected reply whose other fields keep their defaults, so comparing whole replies also
// shows that nothing else was filled in.
vpnproto::Reply replyWith(std::string message, std::string challenge = "") {
  vpnproto::Reply reply;
  reply.Message = std::move(message);
  reply.Challenge = std::move(challenge);
  return reply;
}

// The body is judged before the status: an HTML page with 502 is unreadable, while a JSON object
// with 403 or 201 is a refusal that carries its own message. An empty message leaves just the
// status, with its leading space. When decoding fails midway, the fields read before that point
// remain, as with "a" before the bad ip.
TEST(Exchange, JudgesTheBodyAndTheStatus) {
  struct Case {
    Answer answer;
    std::string error;  // empty: none
    vpnproto::Reply reply;
  };
  // The object ends after 18 bytes, so the spaces and the stray "x" past the limit do not matter.
  const std::string padded = R"({"message":"long"})" + std::string(kReplyLimit, ' ') + "x";
  // The opening takes 12 bytes, so after 16384 bytes the string is still open and its closing
  // quote is never read. The message is expected to stay empty, not cut short.
  const std::string tooLong = R"({"message":")" + std::string(kReplyLimit, 'a') + R"("})";
  const Case cases[] = {
      {Answer::http(200, "{}"), "", {}},
      {Answer::http(200, "null"), "", {}},
      {Answer::http(200, ""), "准入响应不可读 (HTTP 200)", {}},
      {Answer::raw("HTTP/1.1 204 No Content\r\n\r\n"), "准入响应不可读 (HTTP 204)", {}},
      {Answer::http(502, "<html>bad gateway</html>"), "准入响应不可读 (HTTP 502)", {}},
      {Answer::http(403, R"({"message":"denied"})"), "denied (HTTP 403)", replyWith("denied")},
      {Answer::http(403, "{}"), " (HTTP 403)", {}},
      {Answer::http(201, R"({"message":"made"})"), "made (HTTP 201)", replyWith("made")},
      {Answer::http(200, R"({"message":"ok"} trailing <html>)"), "", replyWith("ok")},
      {Answer::http(200, padded), "", replyWith("long")},
      {Answer::http(200, tooLong), "准入响应不可读 (HTTP 200)", {}},
      {Answer::http(200, "\xEF\xBB\xBF{}"), "准入响应不可读 (HTTP 200)", {}},
      {Answer::http(200, R"({"message":"a","ip":7})"), "准入响应不可读 (HTTP 200)", replyWith("a")},
      {Answer::http(200, R"({"message":"\u001b[31mred\nline\u0085","challenge":"c\u001b\n"})"), "",
       replyWith("[31mredline", "c\x1b\n")},
      {Answer::http(200, testsupport::gzip(R"({"message":"zipped"})"), {"Content-Encoding: gzip"}),
       "", replyWith("zipped")},
      // Only gzip is decoded; any other coding reaches the reader as it came.
      {Answer::http(200, testsupport::deflate(R"({"message":"deflated"})"),
                    {"Content-Encoding: deflate"}),
       "准入响应不可读 (HTTP 200)",
       {}},
      {Answer::http(200, testsupport::gzip(testsupport::gzip(R"({"message":"twice"})")),
                    {"Content-Encoding: gzip, gzip"}),
       "准入响应不可读 (HTTP 200)",
       {}},
      {Answer::http(200, testsupport::gzip(testsupport::gzip(R"({"message":"twice"})")),
                    {"Content-Encoding: gzip", "Content-Encoding: gzip"}),
       "准入响应不可读 (HTTP 200)",
       {}},
  };
  for (const Case& c : cases) {
    Site site;
    site.server.script({c.answer});
    const Exchanged exchanged = site.exchange();
    // No error becomes an empty text here, which is how the table writes success.
    EXPECT_EQ(exchanged.error.value_or(vpnproto::Error{}).text, c.error);
    EXPECT_EQ(exchanged.reply, c.reply) << c.error;
  }
}

// Both bodies are only white space, so no reply ever begins and only the byte limit can end the
// reading. The first announces 100000000 bytes, sends 1 MiB and hangs; the second is small on the
// wire but inflates to 32 MiB, which shows that the limit counts decoded bytes.
TEST(Exchange, HoldsTheLimitAgainstEndlessAndCompressedFloods) {
  const std::string flood(1 << 20, ' ');
  const std::string bomb = testsupport::gzip(std::string(32 << 20, ' '));
  const Answer answers[] = {
      Answer::raw("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n")
          .then(flood)
          .end(Ending::Hang),
      Answer::http(200, bomb, {"Content-Encoding: gzip"}),
  };
  for (const Answer& answer : answers) {
    Site site;
    site.server.script({answer});
    const auto started = std::chrono::steady_clock::now();
    const Exchanged exchanged = site.exchange();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_TRUE(exchanged.error.has_value());
    EXPECT_EQ(exchanged.error->text, "准入响应不可读 (HTTP 200)");
  }
}

// One chunk of a chunked body.
std::string chunk(std::string_view bytes) {
  // Room for 16 hexadecimal digits of a 64-bit size, CR, LF and the terminating null: 19 bytes. A
  // chunk of 16 bytes gets the size line "10".
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + std::string(bytes) + "\r\n";
}

// Ends after a header line, without the blank line that closes the head, so that a test can add
// Content-Encoding first. Each user appends the final line break itself.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
// The chunk of size zero and the empty line after it, which end a chunked body.
const std::string kLastChunk = "0\r\n\r\n";

// None of these bodies ever reaches its end: one sends 16 of 1000 announced bytes, one lacks the
// last chunk, and one also lacks the 8-byte gzip trailer. The reply is complete in each, so it
// must come back without an error and without waiting.
TEST(Exchange, StopsReadingOnceTheReplyIsComplete) {
  const std::string value = R"({"message":"ok"})";
  const std::string zipped = testsupport::gzip(value);
  const Answer answers[] = {
      Answer::raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + value),
      Answer::raw(kChunkedHead + "\r\n" + chunk(value)),
      Answer::raw(kChunkedHead + "Content-Encoding: gzip\r\n\r\n" +
                  chunk(zipped.substr(0, zipped.size() - 8))),
  };
  for (Answer answer : answers) {
    Site site;
    site.server.script({answer.end(Ending::Hang)});
    const auto started = std::chrono::steady_clock::now();
    const Exchanged exchanged = site.exchange();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(exchanged.error);
    EXPECT_EQ(exchanged.reply.Message, "ok");
  }
}

// The end of a chunked body, compressed or not, comes with its last bytes:
// it is read, and the login goes on the connection of the hello.
TEST(Exchange, KeepsTheConnectionAfterChunkedAnswers) {
  const auto chunked = [](std::string_view value) {
    return Answer::raw(kChunkedHead + "\r\n" + chunk(value) + kLastChunk);
  };
  const auto gzipChunked = [](std::string_view value) {
    return Answer::raw(kChunkedHead + "Content-Encoding: gzip\r\n\r\n" +
                       chunk(testsupport::gzip(value)) + kLastChunk);
  };
  // The gzip trailer, which holds no byte of the reply, in a chunk of its own.
  const auto trailerApart = [](std::string_view value) {
    const std::string zipped = testsupport::gzip(value);
    return Answer::raw(kChunkedHead + "Content-Encoding: gzip\r\n\r\n" +
                       chunk(zipped.substr(0, zipped.size() - 8)) +
                       chunk(zipped.substr(zipped.size() - 8)) + kLastChunk);
  };
  const std::string hello = R"({"message":"hi","challenge":"c1"})";
  const std::string login = R"({"message":"ok","emp_no":"42"})";
  // The unary plus turns each lambda, which captures nothing, into a plain function pointer;
  // without it the three would have different types and could not share one list.
  for (const auto& make : {+chunked, +gzipChunked, +trailerApart}) {
    Site site;
    site.server.script({make(hello), make(login)});
    const Exchanged first = site.exchange();
    ASSERT_FALSE(first.error) << first.error->text;
    EXPECT_EQ(first.reply.Challenge, "c1");
    const Exchanged second = site.exchange({"login", {}, "c1", "42", "pw"});
    ASSERT_FALSE(second.error) << second.error->text;
    EXPECT_EQ(second.reply.EmpNo, "42");
    EXPECT_EQ(site.server.requests().size(), 2u);
    // A body end left unread would keep the connection from being used again, and the login would
    // have opened a second one.
    EXPECT_EQ(site.server.connections(), 1);
  }
}

// The server closed the idle connection after the hello: the login, of
// which nothing was written, goes on a new one.
TEST(Exchange, SendsTheLoginOnANewConnectionWhenTheIdleOneWasClosed) {
  Site site;
  site.server.script({Answer::http(200, R"({"challenge":"c1"})").end(Ending::Close),
                      Answer::http(200, R"({"message":"ok"})")});
  ASSERT_FALSE(site.exchange().error);
  // The server's closing alert and end of stream have arrived by then.
  std::this_thread::sleep_for(200ms);
  const Exchanged login = site.exchange({"login", {}, "c1", "42", "pw"});
  ASSERT_FALSE(login.error) << login.error->text;
  EXPECT_EQ(login.reply.Message, "ok");
  const auto requests = site.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request came over the second connection, and the count above shows that the login
  // was sent just once.
  EXPECT_EQ(requests[1].connection, 2);
}

// Only 6 of 100 announced bytes arrive before the server hangs, so the client's time limit ends
// the read. As the status line was already received, the error is the unreadable answer with its
// 403 and not a request failure.
TEST(Exchange, ReportsABodyThatStallsPastTheLimitAsUnreadable) {
  Site site;
  site.server.script({Answer::raw("HTTP/1.1 403 Forbidden\r\nContent-Length: 100\r\n\r\n{\"mess")
                          .end(Ending::Hang)});
  const Exchanged exchanged = site.exchange();
  ASSERT_TRUE(exchanged.error.has_value());
  EXPECT_EQ(exchanged.error->text, "准入响应不可读 (HTTP 403)");
}

// Line breaks and other control characters in the Version must stop the request before a
// connection is opened; otherwise "v1\r\nX-Injected: 1" would add a header line of its own.
TEST(Exchange, RefusesAVersionThatIsNoHeaderValueBeforeSending) {
  Site site;
  site.server.script({Answer::http(200, "{}"), Answer::http(200, "{}")});
  for (const char* version :
       {"v1\r\nX-Injected: 1", "v1\r", "v1\n", "v1\r\n", "v1\x7f", "\x01v1"}) {
    site.bundle.Version = version;
    const Exchanged refused = site.exchange();
    ASSERT_TRUE(refused.error.has_value()) << version;
    EXPECT_EQ(refused.error->text,
              "Post \"" + site.bundle.Endpoint + "\": invalid value for header \"User-Agent\"");
  }
  EXPECT_EQ(site.server.connections(), 0);

  // Blanks and tabs at the end are no reason to refuse: they are trimmed, and the header ends in
  // "v2". It is at index 1 because Host comes first.
  site.bundle.Version = "v2 \t ";
  EXPECT_FALSE(site.exchange().error);
  ASSERT_EQ(site.server.requests().size(), 1u);
  EXPECT_EQ(site.server.requests()[0].headers[1], "User-Agent: Corvane-gatepass/v2");
}

// The answer's body holds a readable message, yet the reply stays empty, because a refused
// redirect counts as a request failure. The error names the redirect's target, not the endpoint
// that was posted to.
TEST(Exchange, HandsBackTheRedirectRefusalWithAnEmptyReply) {
  Site site;
  site.server.script(
      {Answer::http(302, R"({"message":"moved"})", {"Location: https://elsewhere.example/x"})});
  const Exchanged exchanged = site.exchange();
  ASSERT_TRUE(exchanged.error.has_value());
  EXPECT_EQ(exchanged.error->text, "Post \"https://elsewhere.example/x\": 准入端点不允许重定向");
  EXPECT_EQ(exchanged.reply, vpnproto::Reply{});
}

}  // namespace
}  // namespace vpnclient
