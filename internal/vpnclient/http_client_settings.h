// For tests only: a client whose time limit per request is shorter than the
// program's fixed 15 seconds, so that the limit can be seen to work quickly.
// Nothing in the shipped program calls it.
#pragma once

#include <chrono>
#include <memory>

#include "internal/vpnclient/http_client.h"

namespace vpnclient {

vpnproto::Result<std::unique_ptr<HttpClient>> makeClient(const vpnproto::Bundle& bundle,
                                                         std::chrono::milliseconds timeLimit);

}  // namespace vpnclient
