#include "tests/support/nginx_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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

}  // namespace

int freePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

NginxProcess::NginxProcess() {
  std::string pattern = (fs::path(testing::TempDir()) / "gatepass-nginx-XXXXXX").string();
  directory_ = mkdtemp(pattern.data());
}

NginxProcess::~NginxProcess() {
  stop();
  fs::remove_all(directory_);
}

std::string NginxProcess::file(std::string_view name, std::string_view text) const {
  const fs::path path = directory_ / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

void NginxProcess::start(std::string_view http, int port, std::string_view logFormat) {
  port_ = port;
  const std::string d = directory_.string();
  std::string config = "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\nerror_log " +
                       d + "/error.log info;\nevents { worker_connections 256; }\nhttp {\n";
  if (!logFormat.empty()) config += "  log_format gatepass '" + std::string(logFormat) + "';\n";
  config += "  access_log " + d + "/access.log" + (logFormat.empty() ? "" : " gatepass") + ";\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    config += "  " + std::string(temp) + "_temp_path " + d + "/" + temp + ";\n";
  config += std::string(http) + "}\n";
  file("nginx.conf", config);
  std::string program = kNginx;
  std::string prefixFlag = "-p";
  std::string prefix = d + "/";
  std::string configFlag = "-c";
  std::string configPath = d + "/nginx.conf";
  std::string errorFlag = "-e";
  std::string errorLog = d + "/error.log";
  char* argv[] = {program.data(),    prefixFlag.data(), prefix.data(),   configFlag.data(),
                  configPath.data(), errorFlag.data(),  errorLog.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (d + "/output.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (posix_spawn(&pid_, kNginx, &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  for (int waited = 0; pid_ > 0 && waited < 500 && !accepting(port_); ++waited) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

bool NginxProcess::running() const { return pid_ > 0 && accepting(port_); }

std::string NginxProcess::log(std::string_view name) const {
  std::ifstream file(directory_ / name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void NginxProcess::stop() {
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
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace testsupport
