#include <windows.h>

#include <shellapi.h>

#include "internal/vpnclient/arguments.h"
#include "internal/vpnclient/utf16_text.h"

namespace vpnclient {

std::vector<std::string> processArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(utf8FromUtf16(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace vpnclient
