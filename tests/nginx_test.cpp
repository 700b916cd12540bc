// The whole program against a server nobody here wrote: Debian's nginx on
// 127.0.0.1 with mutual TLS, gzip on for JSON and one fixed JSON answer for
// every request, which serves as the hello's reply and the login's. The
// dialogue's output is checked whole, and nginx's access log shows both
// requests on one connection, each answered gzip-compressed (in chunks, as
// nginx sends a compressed answer) to a verified client certificate.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/vpnclient/device.h"
#include "tests/support/dialogue.h"
#include "tests/support/program.h"
#include "tests/support/test_pki.h"

// POSIX leaves this declaration to the program. The constructor passes it to posix_spawn, so nginx
// inherits the test's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An absolute path, because posix_spawn does not search PATH.
constexpr const char* kNginx = "/usr/sbin/nginx";
// One object carries the members of both replies: challenge and ip for the hello, emp_no, name and
// department for the login, and message for both. It is pasted between single quotes into an nginx
// "return" directive, so it must hold neither a single quote nor a $, which nginx would take for a
// variable.
constexpr std::string_view kAnswer = R"({"message":"欢迎","challenge":"c-1","ip":"127.0.0.1",)"
                                     R"("emp_no":"E1001","name":"张三","department":"研发部"})";

// A port on 127.0.0.1 that was free a moment ago.
int freePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in address is still zero, which lets the kernel choose an unused one; getsockname
  // then writes the chosen port back into address.
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// A bare TCP connect without TLS or a request. It adds no line to the access log, where the test
// expects exactly two, but it does use up one of nginx's connection numbers.
bool accepting(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// nginx is started to read them.
void writeFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, so a log that was never created can still be
// put in a failure message.
std::string readFileBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// nginx as one process in the foreground, with everything it reads and
// writes in a directory of its own; stopped and the directory removed when
// this ends.
class Nginx {
 public:
  // Writes the certificates and the configuration, starts nginx and waits until the port answers.
  // A failed start throws nothing here: the caller has to ask running().
  Nginx()
      : directory_(fs::path(testing::TempDir()) / ("gatepass-nginx-" + std::to_string(getpid()))) {
    // A directory left by an earlier process with the same pid would still hold its access log,
    // and nginx appends to that file.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    const testsupport::Credential server = testsupport::authority().server();
    writeFile(directory_ / "server.pem", server.certPem);
    writeFile(directory_ / "server.key", server.keyPem);
    writeFile(directory_ / "ca.pem", testsupport::authority().certPem());
    port_ = freePort();
    const std::string d = directory_.string();
    // Without daemon and master process, the spawned pid is the very process that serves, so the
    // signals and waitpid calls here reach it. The temp paths replace the built-in ones, which an
    // ordinary user may not be able to write. gzip_types is needed because nginx compresses only
    // text/html by default.
    writeFile(directory_ / "nginx.conf",
              "daemon off;\n"
              "master_process off;\n"
              "pid " +
                  d +
                  "/nginx.pid;\n"
                  "error_log " +
                  d +
                  "/error.log info;\n"
                  "events { worker_connections 64; }\n"
                  "http {\n"
                  "  log_format gatepass '$connection $connection_requests $status "
                  "$sent_http_content_encoding $ssl_client_verify';\n"
                  "  access_log " +
                  d +
                  "/access.log gatepass;\n"
                  "  client_body_temp_path " +
                  d +
                  "/body;\n"
                  "  proxy_temp_path " +
                  d +
                  "/proxy;\n"
                  "  fastcgi_temp_path " +
                  d +
                  "/fastcgi;\n"
                  "  uwsgi_temp_path " +
                  d +
                  "/uwsgi;\n"
                  "  scgi_temp_path " +
                  d +
                  "/scgi;\n"
                  "  gzip on;\n"
                  "  gzip_types application/json;\n"
                  "  gzip_min_length 1;\n"
                  "  server {\n"
                  "    listen 127.0.0.1:" +
                  std::to_string(port_) +
                  " ssl;\n"
                  "    ssl_certificate " +
                  d +
                  "/server.pem;\n"
                  "    ssl_certificate_key " +
                  d +
                  "/server.key;\n"
                  "    ssl_client_certificate " +
                  d +
                  "/ca.pem;\n"
                  "    ssl_verify_client on;\n"
                  "    location = /api/vpn/access {\n"
                  "      default_type application/json;\n"
                  "      return 200 '" +
                  std::string(kAnswer) +
                  "';\n"
                  "    }\n"
                  "  }\n"
                  "}\n");
    // argv takes pointers to writable characters, so each argument is a named string that lives
    // until posix_spawn returns. The -e flag sends errors met before the configuration is read to
    // the same error.log.
    std::string program = kNginx;
    std::string prefixFlag = "-p";
    std::string prefix = d + "/";
    std::string configFlag = "-c";
    std::string config = d + "/nginx.conf";
    std::string errorFlag = "-e";
    std::string errorLog = d + "/error.log";
    char* argv[] = {program.data(), prefixFlag.data(), prefix.data(),   configFlag.data(),
                    config.data(),  errorFlag.data(),  errorLog.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (d + "/output.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added: stderr is copied from stdout only after
    // stdout has been opened on output.log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // A pid_ of -1 means there is no process to wait for or to signal; the wait below, running()
    // and stop() all test for it.
    if (posix_spawn(&pid_, kNginx, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // At most 500 rounds of 10 ms, about five seconds, and less as soon as the port accepts.
    for (int waited = 0; pid_ > 0 && waited < 500 && !accepting(port_); ++waited) {
      int status = 0;
      // nginx has already exited, for instance over a configuration it refuses. This call reaped
      // it, so the pid may be reused and must be forgotten.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // nginx has to be gone before its directory is removed, since it keeps its logs there. After an
  // earlier stop() the call here does nothing.
  ~Nginx() {
    stop();
    fs::remove_all(directory_);
  }

  bool running() const { return pid_ > 0 && accepting(port_); }
  int port() const { return port_; }
  std::string log(std::string_view name) const { return readFileBytes(directory_ / name); }

  // A graceful stop: the access log is complete afterwards.
  void stop() {
    // Makes a second call harmless, and keeps -1 away from kill(), where it would address every
    // process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGQUIT);
    for (int waited = 0; waited < 500; ++waited) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    // After about five seconds of waiting the process is killed; the blocking waitpid then reaps
    // it, so no zombie stays behind.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  fs::path directory_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(Nginx, RunsTheDialogueOnOneConnectionWithGzipAnswers) {
  ASSERT_TRUE(fs::exists(kNginx)) << kNginx << " is missing: scripts/install-deps installs it";
  Nginx nginx;
  ASSERT_TRUE(nginx.running()) << nginx.log("output.log") << nginx.log("error.log");
  const std::string endpoint =
      "https://127.0.0.1:" + std::to_string(nginx.port()) + "/api/vpn/access";
  const vpnproto::Bundle bundle{endpoint, testsupport::clientCredential().certPem,
                                testsupport::clientCredential().keyPem, "v-test",
                                testsupport::authority().certPem()};
  const testsupport::BundleFile file(bundle);
  // One input line for each prompt, employee number first. The password can be any text, as nginx
  // gives its fixed answer without looking at the body.
  const testsupport::Finished finished = testsupport::runProgram(file, {}, "E1001\nsecret\n");
  nginx.stop();

  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.err, "");
  // The device is read in the test's own process, which runs on the same machine and as the same
  // user as the program. The greeting appears twice because both replies share one message member.
  EXPECT_EQ(finished.out, testsupport::expectedOutput(
                              bundle, vpnclient::DeviceInfo(), testsupport::Stage::Outcome,
                              {"127.0.0.1", "欢迎"}, {"欢迎", "E1001", "张三", "研发部"}));
  // Connection number, request number on it, status, coding, client check.
  std::istringstream log(nginx.log("access.log"));
  std::string first, second, more;
  std::getline(log, first);
  std::getline(log, second);
  EXPECT_FALSE(std::getline(log, more)) << more;
  // The number itself cannot be fixed, because the probes of accepting() took some before it. If
  // the first line is "3 1 200 gzip SUCCESS", the second has to be "3 2 200 gzip SUCCESS": same
  // connection, next request.
  const std::string connection = first.substr(0, first.find(' '));
  EXPECT_EQ(first, connection + " 1 200 gzip SUCCESS");
  EXPECT_EQ(second, connection + " 2 200 gzip SUCCESS");
}

}  // namespace
