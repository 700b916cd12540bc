// What the kernel holds in the gate's sets, for the gate's tests and its
// benchmark, read through libnftables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/gate/nft_context.h"

namespace vpnservice {

// The elements of the gate's set named `set` ("admitted_v4"), each as the
// kernel lists it ("198.51.100.2 timeout 3600s"), sorted; an error when the
// set cannot be listed.
vpnproto::Result<std::vector<std::string>> gateElements(NftContext& nft, std::string_view set);

// Removes the gate's table, if there is one.
vpnproto::Status removeGateTable(NftContext& nft);

}  // namespace vpnservice
