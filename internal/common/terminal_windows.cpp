// The hidden entry on a Windows console: line input and echo off, processed
// input on, so Ctrl+C keeps ending the program. The entry reads a duplicate
// of the console handle one byte at a time, and the earlier mode comes back
// on every return; a Ctrl+C or a closing console puts it back before the
// default handler ends the process.

#include <windows.h>

#include "internal/common/console_reader_windows.h"
#include "internal/common/hidden_entry.h"
#include "internal/common/system_error.h"
#include "internal/common/terminal.h"
#include "internal/common/windows_handles.h"

namespace common {

namespace {

// What the control handler puts back; set before it is registered.
HANDLE restoreConsole = nullptr;
DWORD restoreMode = 0;

BOOL WINAPI restoreModeOnControl(DWORD) {
  SetConsoleMode(restoreConsole, restoreMode);
  return FALSE;  // the next handler, in the end the default one, acts as usual
}

// The console in entry mode for as long as it lives.
class HiddenMode {
 public:
  HiddenMode(HANDLE console, DWORD before) : console_(console), before_(before) {}
  HiddenMode(const HiddenMode&) = delete;
  HiddenMode& operator=(const HiddenMode&) = delete;
  ~HiddenMode() { leave(); }

  vpnproto::Status enter() {
    restoreConsole = console_;
    restoreMode = before_;
    handling_ = SetConsoleCtrlHandler(restoreModeOnControl, TRUE) != 0;
    const DWORD hidden = (before_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
                         ENABLE_PROCESSED_INPUT;
    if (!SetConsoleMode(console_, hidden)) {
      const DWORD code = GetLastError();
      leave();
      return vpnproto::Error{windowsError("SetConsoleMode", code)};
    }
    changed_ = true;
    return std::nullopt;
  }

  // Puts the earlier mode back; its error, if that fails.
  vpnproto::Status leave() {
    DWORD code = 0;
    if (changed_ && !SetConsoleMode(console_, before_)) code = GetLastError();
    changed_ = false;
    if (handling_) SetConsoleCtrlHandler(restoreModeOnControl, FALSE);
    handling_ = false;
    if (code != 0) return vpnproto::Error{windowsError("SetConsoleMode", code)};
    return std::nullopt;
  }

 private:
  HANDLE console_;
  DWORD before_;
  bool changed_ = false;
  bool handling_ = false;
};

}  // namespace

bool isConsole(Input& in) {
  const std::optional<NativeHandle> handle = in.nativeHandle();
  DWORD mode = 0;
  return handle && GetConsoleMode(reinterpret_cast<HANDLE>(*handle), &mode) != 0;
}

vpnproto::Result<SecretBuffer> readHidden(Input& in) {
  const std::optional<NativeHandle> native = in.nativeHandle();
  if (!native) return vpnproto::fail(windowsError("GetConsoleMode", ERROR_INVALID_HANDLE));
  const HANDLE console = reinterpret_cast<HANDLE>(*native);
  DWORD before = 0;
  if (!GetConsoleMode(console, &before))
    return vpnproto::fail(windowsError("GetConsoleMode", GetLastError()));
  HiddenMode mode(console, before);
  if (vpnproto::Status entered = mode.enter()) return std::unexpected(std::move(*entered));

  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), console, GetCurrentProcess(), &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return vpnproto::fail(windowsError("DuplicateHandle", GetLastError()));
  }
  UniqueHandle owned(duplicate);
  vpnproto::Result<SecretBuffer> entry;
  {
    ConsoleReader reader(duplicate);
    entry = collectHiddenEntry(reader, consoleKey);
  }
  owned.reset();
  if (vpnproto::Status left = mode.leave()) return std::unexpected(std::move(*left));
  return entry;
}

}  // namespace common
