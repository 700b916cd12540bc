#include "internal/vpnclient/console_window.h"

namespace vpnclient {

void keepOwnConsoleOpen(Output&) {}

}  // namespace vpnclient
