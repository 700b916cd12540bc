#include <windows.h>

#include <shellapi.h>

#include "internal/common/utf16_text.h"
#include "internal/common/windows_handles.h"
#include "internal/vpnclient/arguments.h"

namespace vpnclient {

std::vector<std::string> processArguments(int argc, char** argv) {
  int count = 0;
  const common::LocalMemory<wchar_t*> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(common::utf8FromUtf16(wide.get()[i]));
  return args;
}

}  // namespace vpnclient
