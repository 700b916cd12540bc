#include <windows.h>

#include <algorithm>
#include <array>

#include "internal/vpnclient/console_window.h"
#include "internal/vpnclient/notice.h"

namespace vpnclient {
namespace {

bool isConsoleHandle(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void keepOwnConsoleOpen(common::Output& out) {
  // Room for two: the count says whether anyone else shares the console.
  std::array<DWORD, 2> processes{};
  if (GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) != 1) return;
  if (!isConsoleHandle(STD_INPUT_HANDLE) || !isConsoleHandle(STD_OUTPUT_HANDLE) ||
      !isConsoleHandle(STD_ERROR_HANDLE)) {
    return;
  }
  common::printLine(out, {kPressEnterToClose});
  const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
  // Keys pressed before the line was shown do not close the window.
  FlushConsoleInputBuffer(console);
  std::array<wchar_t, 64> typed{};
  for (;;) {
    DWORD got = 0;
    if (!ReadConsoleW(console, typed.data(), static_cast<DWORD>(typed.size()), &got, nullptr) ||
        got == 0) {
      return;
    }
    // Enter ends a line-mode read; without line mode, a carriage return
    // comes alone. Ctrl+Z is the end of the console's input.
    const wchar_t* begin = typed.data();
    const wchar_t* end = begin + got;
    if (std::find_if(begin, end, [](wchar_t c) { return c == L'\r' || c == L'\n' || c == 0x1A; }) !=
        end) {
      return;
    }
  }
}

}  // namespace vpnclient
