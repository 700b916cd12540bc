#include "internal/vpnclient/library_search.h"

namespace vpnclient {

// The dynamic loader finds shared libraries by the system's configuration,
// never in the program's folder.
void restrictLibrarySearch() {}

}  // namespace vpnclient
