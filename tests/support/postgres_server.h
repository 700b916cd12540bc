// PostgresServer, for tests: a PostgreSQL server of the test's own, started
// by scripts/lib/postgres.sh in a fresh temporary directory and stopped and
// removed when the PostgresServer ends, for tests that do to a server what
// would disturb the other tests' shared one. freeze() stops every process of
// the server with SIGSTOP, as a machine that hangs (or a debugger) would:
// its sockets stay open and nothing answers; thaw() continues them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // The server's postgresql:// URL, empty when it did not start.
  const std::string& url() const { return url_; }

  void freeze();
  void thaw();

 private:
  // The postmaster and its children, as they are now.
  std::vector<pid_t> processes() const;

  std::string directory_;
  std::string url_;
  std::vector<pid_t> frozen_;
};

}  // namespace testsupport
