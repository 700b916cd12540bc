#include "internal/common/console_reader_windows.h"

#include <algorithm>
#include <array>

#include "internal/common/secret.h"
#include "internal/common/system_error.h"

namespace common {

namespace {
constexpr wchar_t kCtrlZ = 0x1A;
constexpr std::size_t kMostUnits = 512;
}  // namespace

ConsoleReader::ConsoleReader(HANDLE console) : console_(console) {
  // Room for the most one console read can make, so the text never moves to
  // new storage and leaves a copy behind.
  pending_.reserve(kMostUnits * 3 + 3);
}

ConsoleReader::~ConsoleReader() { wipe(pending_); }

ReadResult ConsoleReader::read(std::span<char> buffer) {
  for (;;) {
    if (!pending_.empty()) {
      const std::size_t count = std::min(buffer.size(), pending_.size());
      std::copy_n(pending_.data(), count, buffer.data());
      wipe(pending_.data(), count);
      pending_.erase(0, count);
      return ReadResult::data(count);
    }
    if (ended_) {
      ended_ = false;
      return ReadResult::end();
    }
    // A wide character makes at most three UTF-8 bytes, so asking for a
    // third of the buffer rarely leaves bytes waiting; a one-byte read asks
    // for one character and so takes nothing from the console beyond it.
    if (std::optional<ReadResult> done =
            readConsole(std::clamp<std::size_t>(buffer.size() / 3, 1, kMostUnits))) {
      return *done;
    }
  }
}

std::optional<ReadResult> ConsoleReader::readConsole(std::size_t units) {
  std::array<wchar_t, kMostUnits> wide{};
  DWORD got = 0;
  if (!ReadConsoleW(console_, wide.data(), static_cast<DWORD>(units), &got, nullptr)) {
    return ReadResult::failed(windowsError("ReadConsoleW", GetLastError()));
  }
  if (got == 0) return ReadResult::data(0);
  if (wide[0] == kCtrlZ) {
    // What the line held after Ctrl+Z (in line mode, its Enter) is dropped.
    decoder_.finish(pending_);
    ended_ = true;
  } else {
    decoder_.decode(std::wstring_view(wide.data(), got), pending_);
  }
  wipe(wide.data(), sizeof wide);
  // With nothing to hand out yet (a high surrogate waits for its pair), the
  // caller reads again.
  return std::nullopt;
}

}  // namespace common
