/* A DLL that stands in for a system DLL left beside the program. When any
   process loads it, it leaves the file "<its own path>.loaded" behind, so the
   test sees that it ran. It exports nothing: under wine a program that
   imports from it still starts. */
#include <windows.h>

#include <wchar.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH];
    wchar_t marker[MAX_PATH + 8];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      swprintf(marker, MAX_PATH + 8, L"%ls.loaded", path);
      const HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
  return TRUE;
}
