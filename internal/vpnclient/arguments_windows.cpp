#include <windows.h>

#include <shellapi.h>

#include "internal/vpnclient/arguments.h"
#include "internal/vpnclient/utf16_text.h"
#include "internal/vpnclient/windows_handles.h"

namespace vpnclient {

std::vector<std::string> processArguments(int argc, char** argv) {
  int count = 0;
  const LocalMemory<wchar_t*> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(utf8FromUtf16(wide.get()[i]));
  return args;
}

}  // namespace vpnclient
