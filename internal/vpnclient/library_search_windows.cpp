#include <windows.h>

#include <delayimp.h>

#include <string>

#include "internal/vpnclient/library_search.h"

namespace vpnclient {
namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32 needs Windows 8, or Windows 7 with the update
// that brought SetDefaultDllDirectories; without it, the full path of the
// file in System32, its own dependencies looked for there first.
HMODULE loadFromSystem32(const char* name) {
  if (HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
  if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(folder, length);
  path += L'\\';
  for (const char* c = name; *c != '\0'; ++c) path += static_cast<wchar_t>(*c);
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Before the delay-load helper loads a DLL: System32's copy, or the failure
// the helper itself would raise for a missing DLL. Returning nothing would
// let the helper search the ordinary path, the program's folder first.
FARPROC WINAPI beforeDelayLoad(unsigned notice, PDelayLoadInfo info) {
  if (notice != dliNotePreLoadLibrary) return nullptr;
  if (HMODULE module = loadFromSystem32(info->szDll)) return reinterpret_cast<FARPROC>(module);
  info->dwLastError = GetLastError();
  ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
  RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
  return nullptr;
}

}  // namespace

void restrictLibrarySearch() {
  // Looked up rather than imported, so that a Windows 7 without it still
  // starts; it then loses only the current folder from the search.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const FARPROC found =
      kernel32 != nullptr ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
  if (found == nullptr || !reinterpret_cast<SetDefaultDllDirectoriesFunction>(
                              reinterpret_cast<void (*)()>(found))(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    SetDllDirectoryW(L"");
  }
}

// Before every other constructor of the program: the stack protector's own
// asks the system's random source for its guard value, and that loads a
// cryptographic provider, whose DLLs would otherwise be looked for in the
// program's folder first. Main calls it again through prepareProcess; it does
// the same.
__attribute__((constructor(101))) void restrictLibrarySearchAtStart() { restrictLibrarySearch(); }

}  // namespace vpnclient

// Read by the delay-load helper of the C runtime.
PfnDliHook __pfnDliNotifyHook2 = vpnclient::beforeDelayLoad;
