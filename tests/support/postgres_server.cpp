#include "tests/support/postgres_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// The output of a shell command that sources scripts/lib/postgres.sh, its
// last line feed dropped; empty when it fails.
std::string postgresScript(const std::string& command) {
  const std::string script = std::string(". '") + GATEPASS_POSTGRES_SCRIPT + "' && " + command;
  const std::string shell = "bash -c \"" + script + "\"";
  FILE* pipe = ::popen(shell.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (::pclose(pipe) != 0) return {};
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The parent of a process, from /proc; 0 when it is gone.
pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // pid (command) state ppid ...: the command may hold spaces and parentheses.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

}  // namespace

PostgresServer::PostgresServer() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gatepass-pg-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  directory_ = pattern;
  url_ = postgresScript("postgres_start '" + directory_ + "'");
  EXPECT_FALSE(url_.empty()) << "the test's own PostgreSQL server did not start";
}

PostgresServer::~PostgresServer() {
  thaw();
  if (directory_.empty()) return;
  postgresScript("postgres_stop '" + directory_ + "'");
}

std::vector<pid_t> PostgresServer::processes() const {
  std::ifstream pidFile(directory_ + "/data/postmaster.pid");
  pid_t postmaster = 0;
  if (!(pidFile >> postmaster) || postmaster <= 0) return {};
  std::vector<pid_t> found = {postmaster};
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (parentOf(pid) == postmaster) found.push_back(pid);
  }
  return found;
}

// The postmaster first, so that it starts no process that is not stopped.
void PostgresServer::freeze() {
  for (const pid_t pid : processes()) {
    if (::kill(pid, SIGSTOP) == 0) frozen_.push_back(pid);
  }
  EXPECT_FALSE(frozen_.empty()) << "no process of the test's own server to stop";
}

void PostgresServer::thaw() {
  for (const pid_t pid : frozen_) ::kill(pid, SIGCONT);
  frozen_.clear();
}

}  // namespace testsupport
