#include "internal/vpnclient/process_start.h"

namespace vpnclient {

// Writes to a closed pipe fail with an error on Windows, and a crashed
// process leaves a dump only where the system's error reporting is set up
// to keep one.
void prepareProcess() {}

}  // namespace vpnclient
