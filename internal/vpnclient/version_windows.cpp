// windowsVersion asks RtlGetVersion, which tells the true version, unlike
// GetVersionEx, whose answer depends on the program's manifest.

#include <windows.h>

#include <string>

#include "internal/vpnclient/device.h"

namespace vpnclient {

static_assert(sizeof(OSVERSIONINFOEXW) == 284, "RtlGetVersion takes the 284-byte record");

std::string windowsVersion() {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  // ntdll is in every process; its status is of no use, as a record that
  // stays zero still gives a version text.
  if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    if (const FARPROC found = GetProcAddress(ntdll, "RtlGetVersion")) {
      // Through void (*)(void), the one cast between function types that
      // claims nothing about either.
      const auto rtlGetVersion =
          reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void (*)()>(found));
      rtlGetVersion(&info);
    }
  }
  return "Windows " + std::to_string(info.dwMajorVersion) + "." +
         std::to_string(info.dwMinorVersion) + " build " + std::to_string(info.dwBuildNumber);
}

}  // namespace vpnclient
