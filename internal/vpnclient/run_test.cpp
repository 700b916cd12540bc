/*
 * Tests the whole dialogue by running it against a scripted TLS server with in-memory input and
 * output. Each test scripts the server's answers, calls the run helper, and compares the returned
 * error, the printed text and the request bodies the server received. The first two tests reach
 * the outcome, one with filled fields and one with empty ones; the last stops the dialogue at five
 * different points.
 */
#include "internal/vpnclient/run.h"

#include <gtest/gtest.h>

#include "internal/vpnclient/device.h"
#include "internal/vpnclient/notice.h"
#include "tests/support/dialogue.h"
#include "tests/support/tls_test_server.h"

namespace vpnclient {
namespace {

using testsupport::Answer;
using testsupport::DialogueServer;
using testsupport::Ending;
using testsupport::expectedOutput;
using testsupport::Stage;

// What one run leaves behind: its error, the text printed, the number of write calls and how much
// of the input was read.
struct Outcome {
  vpnproto::Status error;
  std::string out;
  std::size_t writes;
  std::size_t inputConsumed;
};

Outcome run(const vpnproto::Bundle& bundle, const std::string& input) {
  common::MemoryInput in(input);
  common::MemoryOutput out;
  vpnproto::Status error = Run(in, out, bundle);
  return {std::move(error), out.text(), out.writes(), in.consumed()};
}

const std::string kLoginBody =
    R"({"action":"login","device":{"os":"","arch":"","hostname":"","username":"","name":"","uid":"","gid":"","uname":""},)"
    R"("challenge":"c-\u003c1\u003e","emp_no":"E1001","password":" pa\"ss "})";

TEST(Run, CompletesTheDialogueFromAPipe) {
  DialogueServer server;
  server.script({testsupport::helloAnswer("欢迎", "c-<1>", "127.0.0.1"),
                 testsupport::loginAnswer("准入成功", "E1001", "张三", "研发部")});
  // Blanks, the tab and the carriage return around the employee number are trimmed, giving E1001,
  // while the password keeps its leading and trailing space and loses only the line end.
  const Outcome outcome = run(server.bundle(), "  E1001\t\r\n pa\"ss \n");

  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(outcome.out,
            expectedOutput(server.bundle(), DeviceInfo(), Stage::Outcome, {"127.0.0.1", "欢迎"},
                           {"准入成功", "E1001", "张三", "研发部"}));
  // Each print is one write: notice, target, device, hello result, second
  // prompt, outcome.
  EXPECT_EQ(outcome.writes, 6u);
  // One handshake for two requests shows that login reuses the connection of the hello exchange.
  EXPECT_EQ(server.tls().handshakes(), 1);

  const auto requests = server.tls().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, testsupport::helloBody(DeviceInfo()));
  EXPECT_EQ(requests[1].body, kLoginBody);
}

TEST(Run, ShowsTheEmployeeNumberOfTheReplyAndKeepsLinesOfEmptyFields) {
  DialogueServer server;
  server.script(
      {testsupport::helloAnswer("", "", ""), testsupport::loginAnswer("ok", "E2002", "", "")});
  // Two empty lines count as answers, unlike an input that ends early, which is an error in the
  // table below. The E2002 printed later can therefore come only from the reply.
  const Outcome outcome = run(server.bundle(), "\n\n");

  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(outcome.out, expectedOutput(server.bundle(), DeviceInfo(), Stage::Outcome, {"", ""},
                                        {"ok", "E2002", "", ""}));
  const auto requests = server.tls().requests();
  ASSERT_EQ(requests.size(), 2u);
  // No challenge, no employee number, no password: none of them is sent.
  EXPECT_EQ(
      requests[1].body,
      R"({"action":"login","device":{"os":"","arch":"","hostname":"","username":"","name":"","uid":"","gid":"","uname":""}})");
}

TEST(Run, StopsAtTheFirstFailureWithWhatWasPrintedSoFar) {
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    std::string input;
    bool badEndpoint;
    Stage printedUpTo;
    std::string error;
    std::size_t requests;
  };
  // Ordered by how far the dialogue gets. The bad endpoint fails before any request, and the
  // escape character in the hello case's message is missing from the expected error.
  const Case cases[] = {
      {"endpoint", {}, "E1\npw\n", true, Stage::DeviceSummary, "invalid embedded endpoint", 0},
      {"hello",
       {Answer::http(403, R"({"message":"de\u001bnied"})")},
       "E1\npw\n",
       false,
       Stage::DeviceSummary,
       "denied (HTTP 403)",
       1},
      {"employee number",
       {testsupport::helloAnswer("hi", "c", "ip")},
       "",
       false,
       Stage::FirstPrompt,
       "未输入员工工号",
       1},
      {"password",
       {testsupport::helloAnswer("hi", "c", "ip")},
       "E1\n",
       false,
       Stage::SecondPrompt,
       "未输入员工密码",
       1},
      {"login",
       {testsupport::helloAnswer("hi", "c", "ip"), Answer::http(401, R"({"message":"no"})")},
       "E1\npw\n",
       false,
       Stage::SecondPrompt,
       "no (HTTP 401)",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogueServer server;
    server.script(c.answers);
    vpnproto::Bundle bundle = server.bundle();
    if (c.badEndpoint) bundle.Endpoint = "http://127.0.0.1/api/vpn/access";
    const Outcome outcome = run(bundle, c.input);

    EXPECT_EQ(outcome.error, vpnproto::Error{c.error});
    EXPECT_EQ(outcome.out, expectedOutput(bundle, DeviceInfo(), c.printedUpTo, {"ip", "hi"}, {}));
    EXPECT_EQ(server.tls().requests().size(), c.requests);
    // Nothing is read before the "hello" has succeeded.
    if (c.printedUpTo == Stage::DeviceSummary) {
      EXPECT_EQ(outcome.inputConsumed, 0u);
    }
  }
}

}  // namespace
}  // namespace vpnclient
