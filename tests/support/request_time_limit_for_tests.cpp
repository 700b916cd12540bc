// The test build of the program waits 2 seconds per request instead of 15,
// so that stalled and endless answers end quickly in tests. Linked before the
// vpnclient library, this definition keeps the library's own out of the test
// build; the shipped program never links it.
#include "internal/vpnclient/http_client.h"

namespace vpnclient {

std::chrono::milliseconds requestTimeLimit() { return std::chrono::milliseconds{2000}; }

}  // namespace vpnclient
