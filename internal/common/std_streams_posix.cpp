/*
 * Carries the standard streams' bytes over POSIX descriptors, unchanged in both directions. Each
 * accessor builds its stream on the first call and returns that same object afterwards; the
 * descriptors are never closed here.
 */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "internal/common/std_streams.h"

namespace common {

namespace {

class FileOutput : public Output {
 public:
  explicit FileOutput(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override {
    // A pipe may take fewer bytes than offered; the rest follows at once.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      // Interrupted before any byte was taken, so the same bytes are offered again.
      if (n < 0 && errno == EINTR) continue;
      // Other failures drop the rest silently; stopping on 0 too prevents an endless loop.
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

class FileInput : public Input {
 public:
  explicit FileInput(int fd) : fd_(fd) {}
  ReadResult read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) return ReadResult::data(static_cast<std::size_t>(n));
      // Zero means end of input, so callers need a non-empty buffer to tell the two apart.
      if (n == 0) return ReadResult::end();
      if (errno == EINTR) continue;
      return ReadResult::failed(strerror(errno));
    }
  }
  std::optional<NativeHandle> nativeHandle() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace

Input& standardInput() {
  static FileInput input(STDIN_FILENO);
  return input;
}

Output& standardOutput() {
  static FileOutput output(STDOUT_FILENO);
  return output;
}

Output& standardError() {
  static FileOutput output(STDERR_FILENO);
  return output;
}

}  // namespace common
