// The system's failures as the program's error texts: the operation that
// failed, a colon, a space and the system's own message.
#pragma once

#include <string>
#include <string_view>

namespace common {

// POSIX: the message of an errno value.
std::string systemError(std::string_view context, int code);

// Windows: the message of a GetLastError value, from the system's table.
std::string windowsError(std::string_view context, unsigned long code);

}  // namespace common
