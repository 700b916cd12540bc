// The program as a process: real standard streams through pipes, the exit
// status, and the bundle text read at start-up.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "internal/vpnclient/device.h"
#include "internal/vpnproto/base64.h"
#include "internal/vpnproto/bundle_json.h"
#include "tests/support/dialogue.h"

extern char** environ;

namespace {

using testsupport::Answer;
using testsupport::DialogueServer;
using testsupport::Stage;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

class BundleFile {
 public:
  explicit BundleFile(const vpnproto::Bundle& bundle) {
    char name[] = "/tmp/gatepass-bundle-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    const std::string text = vpnproto::encodeBase64(vpnproto::encodeBundle(bundle));
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  ~BundleFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the test build of the program with the bundle, the arguments and the
// bytes of its standard input, and collects everything it writes.
Finished runProgram(const BundleFile& bundle, std::vector<std::string> args, const std::string& input) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  args.insert(args.begin(), GATEPASS_TEST_DRIVER);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string bundleVariable = "GATEPASS_TEST_BUNDLE=" + bundle.path();
  std::vector<char*> env{bundleVariable.data()};
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);

  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, GATEPASS_TEST_DRIVER, &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // The answers fit in the pipe, so writing them all first cannot block.
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);

  Finished finished;
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[] = {&finished.out, &finished.err};
  for (int open = 2; open > 0;) {
    EXPECT_GT(poll(fds, 2, 30000), 0) << "the program hangs";
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status;
  waitpid(pid, &status, 0);
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
}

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
  EXPECT_EQ(finished.out,
            testsupport::expectedOutput(server.bundle(), vpnclient::DeviceInfo(), Stage::Outcome,
                                        {"127.0.0.1", "欢迎"}, {"准入成功", "E1001", "张三", "研发部"}));
  EXPECT_EQ(server.tls().handshakes(), 1);
  EXPECT_EQ(server.tls().connections(), 1);
}

TEST(Program, EndsAFailedDialogueWithOneLineOnStandardErrorAndStatusOne) {
  DialogueServer server;
  server.script({testsupport::helloAnswer("hi", "c", "ip"), Answer::http(401, R"({"message":"no"})")});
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
