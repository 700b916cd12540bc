// The real gatepass-service run as a process for tests: a fresh directory
// with the test CA's server key pair, the CA as client CA and a store with
// one account (E1001, password kServicePassword), `serve` started on a
// free port of 127.0.0.1 with its standard error in a file; raw_tls.h
// connects to it.
//
// The program is the one the build made, or the one the environment
// variable GATEPASS_SERVICE_UNDER_TEST names (to try a test on another
// build).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/raw_tls.h"
#include "tests/support/test_pki.h"

namespace testsupport {

inline constexpr std::string_view kServicePassword = "Pa55<word>";

std::string serviceProgram();

class ServiceProcess {
 public:
  // Starts serve with the given options after the required ones, and waits
  // (up to 10 seconds) for its "listening on" line; started() says whether
  // it came. With `database`, serve uses that store (a file or a URL) in
  // place of the directory's, and the test account is whatever it holds.
  explicit ServiceProcess(std::vector<std::string> options = {},
                          std::vector<std::string> environment = {},
                          std::optional<std::string> database = std::nullopt);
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

// A hello and a login of the test account (E1001) from the source address
// of 127.0.0.0/8, on one connection; the login's status line and body.
std::pair<std::string, std::string> loginFrom(const ServiceProcess& service,
                                              const std::string& source);
// A plain HTTP request to 127.0.0.1:port on a fresh connection; the whole
// answer.
std::string plainRequest(int port, std::string_view request);
// The port of the service's plain listener (health, metrics, the admission
// check), as its log names it; 0 when it names none.
int healthPort(ServiceProcess& service);
// An answer's body.
std::string bodyOf(const std::string& answer);
// The value of one series in a metrics text, or -1 when it is not there.
double metricValue(const std::string& text, const std::string& series);

// Runs the program with the arguments to its end (killed after the limit);
// the exit status (-1 when killed) and standard error.
struct ProgramResult {
  int status = -1;
  std::string err;
};
ProgramResult runService(std::vector<std::string> args,
                         std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace testsupport
