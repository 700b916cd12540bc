// The process's standard streams. On a Windows console, output is written as
// UTF-16 with WriteConsoleW and input read with ReadConsoleW and handed out
// as UTF-8, so the Chinese texts work whatever the console's code page;
// redirected streams carry UTF-8 bytes unchanged.
#pragma once

#include "internal/common/streams.h"

namespace common {

Input& standardInput();
Output& standardOutput();
Output& standardError();

}  // namespace common
