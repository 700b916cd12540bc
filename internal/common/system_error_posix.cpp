/*
 * Joins the context and strerror's message for the given code.
 */
#include <cstring>

#include "internal/common/system_error.h"

namespace common {

std::string systemError(std::string_view context, int code) {
  return std::string(context) + ": " + std::strerror(code);
}

}  // namespace common
