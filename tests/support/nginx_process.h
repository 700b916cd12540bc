// Debian's nginx run by a test: one process in the foreground (no daemon,
// no master), with everything it reads and writes in a directory of its
// own, stopped and the directory removed when this ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

inline constexpr const char* kNginx = "/usr/sbin/nginx";

// A port on 127.0.0.1 that was free a moment ago.
int freePort();

class NginxProcess {
 public:
  // Makes the directory; nothing runs yet.
  NginxProcess();
  ~NginxProcess();
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  // Writes a file into the directory (a certificate, a configuration to
  // include); its path.
  std::string file(std::string_view name, std::string_view text) const;

  // Starts nginx with a configuration whose http block holds `http` beside
  // the temporary paths and an access log (access.log, in `logFormat` when
  // one is given), and waits (up to five seconds) until `port` accepts.
  void start(std::string_view http, int port, std::string_view logFormat = "");

  bool running() const;
  // A file of the directory, such as "error.log" and "access.log".
  std::string log(std::string_view name) const;
  // A graceful stop: the access log is complete afterwards.
  void stop();

 private:
  std::filesystem::path directory_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testsupport
