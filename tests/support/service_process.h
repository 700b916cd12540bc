// The real gatepass-service run as a process for tests: a fresh directory
// with the test CA's server key pair, the CA as client CA and a store with
// one account (E1001, password kServicePassword), `serve` started on a
// free port of 127.0.0.1 with its standard error in a file, and raw
// connections to it from any address of 127.0.0.0/8: plain TCP, or TLS
// with or without the test client certificate and in a chosen version.
//
// The program is the one the build made, or the one the environment
// variable GATEPASS_SERVICE_UNDER_TEST names (to try a test on another
// build).
#pragma once

#include <openssl/ssl.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_pki.h"

namespace testsupport {

inline constexpr std::string_view kServicePassword = "Pa55<word>";

std::string serviceProgram();

class ServiceProcess {
 public:
  // Starts serve with the given options after the required ones, and waits
  // (up to 10 seconds) for its "listening on" line; started() says whether
  // it came.
  explicit ServiceProcess(std::vector<std::string> options = {},
                          std::vector<std::string> environment = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool started() const { return port_ != 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& directory() const { return directory_; }
  std::string endpoint() const;

  // Adds an account to the service's store, with the password
  // kServicePassword; whether the command succeeded.
  bool addAccount(std::string_view empNo) const;
  // Standard error so far, line by line.
  std::vector<std::string> log() const;
  // Waits up to the limit for a line that holds the text; the line.
  std::optional<std::string> awaitLine(std::string_view text,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The resident set of the process now, from /proc.
  long rssKiB() const;
  // Sends SIGTERM and waits; the exit status (-1 when killed by a signal).
  int stop();
  // Waits for the process to end by itself (killed after the limit); the
  // exit status as stop() gives it.
  int awaitExit(std::chrono::milliseconds limit);

 private:
  std::string directory_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs the program with the arguments to its end (killed after the limit);
// the exit status (-1 when killed) and standard error.
struct ProgramResult {
  int status = -1;
  std::string err;
};
ProgramResult runService(std::vector<std::string> args,
                         std::chrono::milliseconds limit = std::chrono::seconds(5));

// A TCP connection to 127.0.0.1:port from the source address; -1 on failure.
int connectFrom(std::string_view source, int port);

struct TlsOptions {
  std::string source = "127.0.0.1";
  // the certificate presented: the test client's unless told otherwise
  const Credential* credential = nullptr;
  bool certificate = true;         // false: none
  int maxVersion = 0;              // e.g. TLS1_2_VERSION; 0: the newest
  SSL_SESSION* session = nullptr;  // to resume
};

// One TLS connection to the service, for requests written byte by byte.
class RawTls {
 public:
  RawTls(int port, const TlsOptions& options = {});
  ~RawTls();
  RawTls(const RawTls&) = delete;
  RawTls& operator=(const RawTls&) = delete;

  bool handshaken() const { return handshaken_; }
  SSL* ssl() const { return ssl_; }

  // Whether all the bytes went out.
  bool send(std::string_view bytes);
  // The next answer: its status line, and its body as Content-Length says.
  std::pair<std::string, std::string> answer();
  // Whether the service closed the connection with nothing more to read
  // within the connection's ten-second wait.
  bool closedByService();

 private:
  bool fill();

  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool handshaken_ = false;
  std::string held_;
  int lastError_ = SSL_ERROR_NONE;
};

// "POST path HTTP/1.1" with a Host header, the extra headers (each ended by
// CRLF), Content-Length and the body.
std::string postRequest(std::string_view path, std::string_view body,
                        std::string_view headers = "");

inline constexpr std::string_view kHelloBody = R"({"action":"hello","device":{}})";

}  // namespace testsupport
