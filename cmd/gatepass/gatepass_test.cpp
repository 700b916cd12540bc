// The program as a process: real standard streams through pipes, the exit
// status, and the bundle text read at start-up.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "internal/vpnclient/device.h"
#include "internal/vpnclient/main.h"
#include "tests/support/dialogue.h"
#include "tests/support/program.h"

namespace {

using testsupport::Answer;
using testsupport::BundleFile;
using testsupport::DialogueServer;
using testsupport::Finished;
using testsupport::OutputPipe;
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

// The server reads the "login" on the connection of the "hello" and closes
// it without answering. The login was written whole: it is not sent again.
TEST(Program, NeverSendsAWrittenLoginAgain) {
  DialogueServer server;
  server.script({testsupport::helloAnswer("hi", "c", "ip")});
  const BundleFile bundle(server.bundle());
  const Finished finished = runProgram(bundle, {}, "E1001\nsecret\n");

  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.err, "准入失败： Post \"" + server.bundle().Endpoint +
                              "\": the server closed the connection without an answer; "
                              "the request is not sent twice\n");
  const auto requests = server.tls().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_NE(requests[1].body.find("\"password\":\"secret\""), std::string::npos);
}

// As in "(sleep .3; gatepass --version) | true": a failed write is ignored
// and the status stays what the run makes it.
TEST(Program, KeepsItsStatusWritingIntoAClosedPipe) {
  vpnproto::Bundle versionOnly;
  versionOnly.Version = "v-test";
  const BundleFile versionFile(versionOnly);
  const Finished version = runProgram(versionFile, {"--version"}, "", {}, OutputPipe::Closed);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");

  DialogueServer server;
  server.script({testsupport::helloAnswer("欢迎", "c-1", "127.0.0.1"),
                 testsupport::loginAnswer("准入成功", "E1001", "张三", "研发部")});
  const BundleFile bundle(server.bundle());
  const Finished dialogue = runProgram(bundle, {}, "E1001\nsecret\n", {}, OutputPipe::Closed);
  EXPECT_EQ(dialogue.status, 0);
  EXPECT_EQ(dialogue.err, "");
  EXPECT_EQ(server.tls().requests().size(), 2u);
}

// Before anything else Main has SIGPIPE ignored and core files refused: a
// core file would hold the password typed during the run.
TEST(Program, IgnoresSigpipeAndWritesNoCoreFile) {
  vpnproto::Bundle versionOnly;
  versionOnly.Version = "v-test";
  const BundleFile file(versionOnly);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("GATEPASS_TEST_BUNDLE", file.path().c_str(), 1);
    dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
    char name[] = "gatepass";
    char version[] = "--version";
    char* argv[] = {name, version, nullptr};
    vpnclient::Main(2, argv);
    struct sigaction pipeAction {};
    sigaction(SIGPIPE, nullptr, &pipeAction);
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    _exit(pipeAction.sa_handler == SIG_IGN && core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
