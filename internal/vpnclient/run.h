// Run is the access dialogue: the risk notice, the fixed target, the device
// description, the "hello" exchange, the operator's two answers, the "login"
// exchange and its outcome. It writes only to its output and returns the
// first error unchanged; it prints no error itself.
#pragma once

#include "internal/common/streams.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnproto/records.h"

namespace vpnclient {

vpnproto::Status Run(common::Input& in, common::Output& out, vpnproto::Bundle bundle);

}  // namespace vpnclient
