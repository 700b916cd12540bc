// The shipped program's limit over each whole request. It sits alone in this
// source so that the test build of the program can put a shorter one in its
// place at link time (tests/support/request_time_limit_for_tests.cpp).
#include "internal/vpnclient/http_client.h"

namespace vpnclient {

std::chrono::milliseconds requestTimeLimit() { return std::chrono::milliseconds{15000}; }

}  // namespace vpnclient
