/*
 * Removes a variable on POSIX systems with one unsetenv call.
 */
#include <stdlib.h>

#include "internal/vpnclient/environment.h"

namespace vpnclient {

void forgetEnvironmentVariable(const char* name) { unsetenv(name); }

}  // namespace vpnclient
