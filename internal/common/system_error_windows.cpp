/*
 * Turns a Windows error code into UTF-8 text after the context, trimming the system's message
 * first.
 */
#include <windows.h>

#include "internal/common/system_error.h"
#include "internal/common/utf16_text.h"
#include "internal/common/windows_handles.h"

namespace common {

std::string windowsError(std::string_view context, unsigned long code) {
  wchar_t* message = nullptr;
  // With ALLOCATE_BUFFER the system stores a new block's address through the buffer argument,
  // hence the cast.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  const LocalMemory<wchar_t> owned(message);
  std::wstring_view text;
  if (length != 0 && message != nullptr) text = std::wstring_view(message, length);
  // The system's messages end with a line break, which the error line adds.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string result(context);
  result += ": ";
  // Without a usable message the number stands in, as in "ReadFile: error 5".
  result += text.empty() ? "error " + std::to_string(code) : utf8FromUtf16(text);
  return result;
}

}  // namespace common
