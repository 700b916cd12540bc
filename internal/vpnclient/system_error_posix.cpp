/*
 * Formats an error code as the context, a colon and strerror's text.
 */
#include <cstring>

#include "internal/vpnclient/system_error.h"

namespace vpnclient {

std::string systemError(std::string_view context, int code) {
  return std::string(context) + ": " + std::strerror(code);
}

}  // namespace vpnclient
