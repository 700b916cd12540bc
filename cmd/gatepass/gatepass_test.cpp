// The program as a process: real standard streams through pipes, the exit
// status, and the bundle text read at start-up.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/vpnclient/device.h"
#include "tests/support/dialogue.h"
#include "tests/support/program.h"

namespace {

using testsupport::Answer;
using testsupport::BundleFile;
using testsupport::DialogueServer;
using testsupport::Finished;
using testsupport::runProgram;
using testsupport::Stage;

TEST(Program, RunsTheWholeDialogueThroughPipes) {
  DialogueServer server;
  server.script({testsupport::helloAnswer("欢迎", "c-1", "127.0.0.1"),
                 testsupport::loginAnswer("准入成功", "E1001", "张三", "研发部")});
  const BundleFile bundle(server.bundle());
  const Finished finished = runProgram(bundle, {}, "E1001\nsecret\n");

  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.err, "");
  // Fed from a pipe, the two prompts stand next to each other on one line.
  EXPECT_NE(finished.out.find("员工工号：员工密码：\n准入成功\n"), std::string::npos);
  EXPECT_EQ(finished.out, testsupport::expectedOutput(server.bundle(), vpnclient::DeviceInfo(),
                                                      Stage::Outcome, {"127.0.0.1", "欢迎"},
                                                      {"准入成功", "E1001", "张三", "研发部"}));
  EXPECT_EQ(server.tls().handshakes(), 1);
  EXPECT_EQ(server.tls().connections(), 1);
}

TEST(Program, EndsAFailedDialogueWithOneLineOnStandardErrorAndStatusOne) {
  DialogueServer server;
  server.script(
      {testsupport::helloAnswer("hi", "c", "ip"), Answer::http(401, R"({"message":"no"})")});
  const BundleFile bundle(server.bundle());
  const Finished finished = runProgram(bundle, {}, "E1001\nwrong-password\n");

  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.err, "准入失败： no (HTTP 401)\n");
  EXPECT_EQ(finished.out, testsupport::expectedOutput(server.bundle(), vpnclient::DeviceInfo(),
                                                      Stage::SecondPrompt, {"ip", "hi"}, {}));
}

TEST(Program, AnswersItsArgumentsWithTheirStatuses) {
  vpnproto::Bundle bundle;
  bundle.Version = "v-test";
  const BundleFile file(bundle);
  const Finished version = runProgram(file, {"--version", "--help"}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "gatepass v-test\n");
  EXPECT_EQ(version.err, "");

  const Finished help = runProgram(file, {"-h"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(std::count(help.out.begin(), help.out.end(), '\n'), 20);

  const Finished refused = runProgram(file, {"--verbose"}, "");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "不支持此参数；使用 --help 查看说明。\n");
}

}  // namespace
