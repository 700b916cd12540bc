#include "tests/support/service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/vpnclient/key_pair.h"
#include "internal/vpnclient/trust_store.h"
#include "tests/support/test_pki.h"

extern char** environ;

namespace testsupport {

using namespace std::chrono_literals;

namespace {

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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const std::string program = serviceProgram();
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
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

std::string serviceProgram() {
  const char* other = std::getenv("GATEPASS_SERVICE_UNDER_TEST");
  return other != nullptr && *other != '\0' ? other : GATEPASS_SERVICE_PROGRAM;
}

ServiceProcess::ServiceProcess(std::vector<std::string> options,
                               std::vector<std::string> environment)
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
                                   directory_ + "/gatepass.db"};
  args.insert(args.end(), options.begin(), options.end());
  pid_ = spawn(args, "/dev/null", directory_ + "/service.log", std::move(environment));
  const std::optional<std::string> line = awaitLine("listening on https://127.0.0.1:", 10s);
  if (!line) return;
  const std::size_t at = line->find("127.0.0.1:") + 10;
  port_ = std::stoi(line->substr(at));
}

ServiceProcess::~ServiceProcess() {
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
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

int ServiceProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  return awaitExit(5s);
}

int ServiceProcess::awaitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const int status = reap(pid_, limit);
  pid_ = -1;
  return status;
}

ProgramResult runService(std::vector<std::string> args, std::chrono::milliseconds limit) {
  char name[] = "/tmp/gatepass-service-err-XXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  ProgramResult result;
  result.status = reap(spawn(std::move(args), "/dev/null", name, {}), limit);
  result.err = readWhole(name);
  std::remove(name);
  return result;
}

int connectFrom(std::string_view source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, std::string(source).c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Long enough for a login's password hash on a loaded two-core machine
  // or under the sanitizers; only a test that is failing waits it out.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

RawTls::RawTls(int port, const TlsOptions& options) : context_(SSL_CTX_new(TLS_client_method())) {
  signal(SIGPIPE, SIG_IGN);
  if (options.certificate) {
    const Credential& credential =
        options.credential != nullptr ? *options.credential : clientCredential();
    vpnclient::KeyPair pair = *vpnclient::loadKeyPair(credential.certPem, credential.keyPem);
    SSL_CTX_use_certificate(context_, pair.chain.front().get());
    SSL_CTX_use_PrivateKey(context_, pair.key.get());
  }
  SSL_CTX_set_cert_store(context_, vpnclient::trustRoots(authority().certPem())->release());
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  if (options.maxVersion != 0) SSL_CTX_set_max_proto_version(context_, options.maxVersion);
  fd_ = connectFrom(options.source, port);
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, fd_);
  if (options.session != nullptr) SSL_set_session(ssl_, options.session);
  handshaken_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
}

RawTls::~RawTls() {
  SSL_free(ssl_);
  SSL_CTX_free(context_);
  if (fd_ >= 0) close(fd_);
}

bool RawTls::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const int written = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::pair<std::string, std::string> RawTls::answer() {
  std::size_t end;
  while ((end = held_.find("\r\n\r\n")) == std::string::npos && fill()) {
  }
  if (end == std::string::npos) return {};
  const std::string head = held_.substr(0, end);
  const std::size_t at = head.find("Content-Length: ");
  const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
  while (held_.size() < end + 4 + length && fill()) {
  }
  std::pair<std::string, std::string> result{head.substr(0, head.find("\r\n")),
                                             held_.substr(end + 4, length)};
  held_.erase(0, end + 4 + length);
  return result;
}

bool RawTls::closedByService() {
  if (fill() || !held_.empty()) return false;
  const bool timedOut = (errno == EAGAIN || errno == EWOULDBLOCK) &&
                        (lastError_ == SSL_ERROR_SYSCALL || lastError_ == SSL_ERROR_WANT_READ);
  return !timedOut;
}

bool RawTls::fill() {
  char buffer[4096];
  errno = 0;
  const int count = SSL_read(ssl_, buffer, sizeof buffer);
  if (count <= 0) {
    lastError_ = SSL_get_error(ssl_, count);
    return false;
  }
  held_.append(buffer, static_cast<std::size_t>(count));
  return true;
}

std::string postRequest(std::string_view path, std::string_view body, std::string_view headers) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace testsupport
