#include <stdlib.h>
#include <windows.h>

#include "internal/vpnclient/environment.h"

namespace vpnclient {

void forgetEnvironmentVariable(const char* name) {
  // Both copies: the C runtime's, which getenv reads, and the process's.
  _putenv_s(name, "");
  SetEnvironmentVariableA(name, nullptr);
}

}  // namespace vpnclient
