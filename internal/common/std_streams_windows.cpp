#include <windows.h>

#include <optional>
#include <string>

#include "internal/common/console_reader_windows.h"
#include "internal/common/std_streams.h"
#include "internal/common/system_error.h"
#include "internal/common/utf16_text.h"

namespace common {

namespace {

bool isConsoleHandle(HANDLE handle) {
  DWORD mode;
  return GetConsoleMode(handle, &mode) != 0;
}

class HandleOutput : public Output {
 public:
  explicit HandleOutput(DWORD which) : which_(which) {}
  void write(std::string_view bytes) override {
    const HANDLE handle = GetStdHandle(which_);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    if (isConsoleHandle(handle)) {
      // The console shows UTF-16 whatever its code page; UTF-8 bytes would
      // come out garbled under most code pages.
      const std::wstring wide = utf16FromUtf8(bytes);
      const wchar_t* data = wide.data();
      std::size_t left = wide.size();
      while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, data, static_cast<DWORD>(left), &written, nullptr) ||
            written == 0)
          return;
        data += written;
        left -= written;
      }
      return;
    }
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
          written == 0)
        return;
      bytes.remove_prefix(written);
    }
  }

 private:
  DWORD which_;
};

// Standard input: a console is read through ConsoleReader, as UTF-8 from
// wide characters; a pipe or a file as its bytes.
class HandleInput : public Input {
 public:
  ReadResult read(std::span<char> buffer) override {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (isConsoleHandle(handle)) {
      // The reader keeps bytes that did not fit for the next read.
      if (!console_ || console_->console() != handle) console_.emplace(handle);
      return console_->read(buffer);
    }
    DWORD got = 0;
    if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return ReadResult::end();
      return ReadResult::failed(windowsError("ReadFile", code));
    }
    if (got == 0) return ReadResult::end();
    return ReadResult::data(got);
  }
  std::optional<NativeHandle> nativeHandle() const override {
    return reinterpret_cast<NativeHandle>(GetStdHandle(STD_INPUT_HANDLE));
  }

 private:
  std::optional<ConsoleReader> console_;
};

}  // namespace

Input& standardInput() {
  static HandleInput input;
  return input;
}

Output& standardOutput() {
  static HandleOutput output(STD_OUTPUT_HANDLE);
  return output;
}

Output& standardError() {
  static HandleOutput output(STD_ERROR_HANDLE);
  return output;
}

}  // namespace common
