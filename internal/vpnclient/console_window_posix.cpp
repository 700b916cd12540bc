/*
 * Returns at once and leaves the output untouched, whatever started the program.
 */
#include "internal/vpnclient/console_window.h"

namespace vpnclient {

void keepOwnConsoleOpen(common::Output&) {}

}  // namespace vpnclient
