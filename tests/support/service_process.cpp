#include "tests/support/service_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/test_pki.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace testsupport {

using namespace std::chrono_literals;

namespace {

// The temporary stream closes at the end of the statement, so the text is in the file before a
// child is started to read it.
void writeFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the program with stderr to errPath; the pid.
pid_t spawn(std::vector<std::string> args, const std::string& inPath, const std::string& errPath,
            std::vector<std::string> environment) {
  // The file actions run in the child in the order added: input from inPath, output dropped,
  // errors to errPath. O_TRUNC makes a second run with the same errPath replace the first run's
  // text.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const std::string program = serviceProgram();
  // The program name has to be inserted before the loop below takes pointers, because growing args
  // afterwards could move the strings that argv points into.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  // The caller's variables come before the inherited ones, so a getenv that returns the first
  // match sees the caller's value when a name occurs twice.
  for (std::string& variable : environment) env.push_back(variable.data());
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the child up to the limit, then kills it; the exit status.
int reap(pid_t pid, std::chrono::milliseconds limit) {
  // Polls every 20 ms, because waitpid has no time limit of its own; WNOHANG makes it return 0
  // while the child still runs. After SIGKILL a blocking waitpid collects the child, so no zombie
  // stays behind.
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  // A child that calls exit(3) gives 3; one ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string makeDirectory() {
  char name[] = "/tmp/gatepass-service-XXXXXX";
  EXPECT_NE(mkdtemp(name), nullptr);
  const std::string directory = name;
  const Credential server = authority().server();
  writeFile(directory + "/server.pem", server.certPem);
  writeFile(directory + "/server.key", server.keyPem);
  writeFile(directory + "/ca.pem", authority().certPem());
  writeFile(directory + "/password", std::string(kServicePassword) + "\n");
  const pid_t pid = spawn({"add-account", "--database", directory + "/gatepass.db", "--emp-no",
                           "E1001", "--name", "张三", "--department", "研发部"},
                          directory + "/password", directory + "/add-account.log", {});
  EXPECT_EQ(reap(pid, 30s), 0) << readWhole(directory + "/add-account.log");
  return directory;
}

}  // namespace

// A variable that is set but empty counts as not set, and the path compiled in as
// GATEPASS_SERVICE_PROGRAM is used.
std::string serviceProgram() {
  const char* other = std::getenv("GATEPASS_SERVICE_UNDER_TEST");
  return other != nullptr && *other != '\0' ? other : GATEPASS_SERVICE_PROGRAM;
}

ServiceProcess::ServiceProcess(std::vector<std::string> options,
                               std::vector<std::string> environment,
                               std::optional<std::string> database)
    : directory_(makeDirectory()) {
  std::vector<std::string> args = {"serve",
                                   "--listen",
                                   "127.0.0.1:0",
                                   "--cert",
                                   directory_ + "/server.pem",
                                   "--key",
                                   directory_ + "/server.key",
                                   "--client-ca",
                                   directory_ + "/ca.pem",
                                   "--database",
                                   database.value_or(directory_ + "/gatepass.db")};
  args.insert(args.end(), options.begin(), options.end());
  pid_ = spawn(args, "/dev/null", directory_ + "/service.log", std::move(environment));
  const std::optional<std::string> line = awaitLine("listening on https://127.0.0.1:", 10s);
  if (!line) return;
  const std::size_t at = line->find("127.0.0.1:") + 10;
  port_ = std::stoi(line->substr(at));
}

ServiceProcess::~ServiceProcess() {
  // The process has to end before its directory goes, since its store and log are in there. After
  // an earlier stop() or awaitExit() this call does nothing.
  stop();
  std::filesystem::remove_all(directory_);
}

bool ServiceProcess::addAccount(std::string_view empNo) const {
  const pid_t pid = spawn({"add-account", "--database", directory_ + "/gatepass.db", "--emp-no",
                           std::string(empNo), "--name", "李四", "--department", "研发部"},
                          directory_ + "/password", directory_ + "/add-account.log", {});
  return reap(pid, 30s) == 0;
}

std::string ServiceProcess::endpoint() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/api/vpn/access";
}

std::vector<std::string> ServiceProcess::log() const {
  std::vector<std::string> lines;
  std::istringstream text(readWhole(directory_ + "/service.log"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::optional<std::string> ServiceProcess::awaitLine(std::string_view text,
                                                     std::chrono::milliseconds limit) {
  // The log is looked through before the clock is checked, so even a limit of zero finds a line
  // that is already there. Lines from before the call count too.
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    for (const std::string& line : log()) {
      if (line.find(text) != std::string::npos) return line;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

long ServiceProcess::rssKiB() const {
  std::istringstream status(readWhole("/proc/" + std::to_string(pid_) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // For a line such as "VmRSS:     5120 kB", substr(6) drops the label, and stol skips the
    // blanks and stops before the unit, giving 5120. Without such a line the result is -1.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

int ServiceProcess::stop() {
  // The guard matters beyond saving work: kill() with pid 0 signals the caller's whole process
  // group, and with -1 every process it may signal.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  return awaitExit(5s);
}

int ServiceProcess::awaitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const int status = reap(pid_, limit);
  // Once reaped, the pid may be given to another process, so it is forgotten here and later calls
  // to stop() or awaitExit() return -1.
  pid_ = -1;
  return status;
}

ProgramResult runService(std::vector<std::string> args, std::chrono::milliseconds limit) {
  char name[] = "/tmp/gatepass-service-err-XXXXXX";
  // mkstemp is used only to reserve a unique name; its descriptor is closed and the child opens
  // the file again by path. The text is read after reap(), when the child can write no more.
  const int fd = mkstemp(name);
  close(fd);
  ProgramResult result;
  result.status = reap(spawn(std::move(args), "/dev/null", name, {}), limit);
  result.err = readWhole(name);
  std::remove(name);
  return result;
}

std::pair<std::string, std::string> loginFrom(const ServiceProcess& service,
                                              const std::string& source) {
  RawTls client(service.port(), {.source = source});
  if (!client.send(postRequest("/api/vpn/access", kHelloBody))) return {};
  const std::string hello = client.answer().second;
  std::smatch challenge;
  if (!std::regex_search(hello, challenge, std::regex(R"re("challenge":"([^"]+)")re"))) return {};
  client.send(postRequest("/api/vpn/access", R"({"action":"login","device":{},"challenge":")" +
                                                 challenge[1].str() +
                                                 R"(","emp_no":"E1001","password":")" +
                                                 std::string(kServicePassword) + R"("})"));
  return client.answer();
}

std::string plainRequest(int port, std::string_view request) {
  const int fd = connectFrom("127.0.0.1", port);
  EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  for (ssize_t count; (count = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, count);
  close(fd);
  return answer;
}

int healthPort(ServiceProcess& service) {
  const std::optional<std::string> line =
      service.awaitLine("gatepass-service: health check on http://127.0.0.1:");
  return line ? std::stoi(line->substr(line->rfind(':') + 1)) : 0;
}

std::string bodyOf(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

double metricValue(const std::string& text, const std::string& series) {
  const std::size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + series.size() + 2));
}

}  // namespace testsupport
