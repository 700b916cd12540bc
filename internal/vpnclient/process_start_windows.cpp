#include "internal/vpnclient/library_search.h"
#include "internal/vpnclient/process_start.h"

namespace vpnclient {

// Writes to a closed pipe fail with an error on Windows, and a crashed
// process leaves a dump only where the system's error reporting is set up
// to keep one. What needs doing is where DLLs come from.
void prepareProcess() { restrictLibrarySearch(); }

}  // namespace vpnclient
