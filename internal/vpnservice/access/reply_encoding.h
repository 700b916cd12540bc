// encodeReply writes a Reply as the access endpoint answers with it: compact
// JSON, members in record order, "message" always, "challenge", "ip",
// "emp_no", "name" and "department" only when not empty, texts escaped as
// json_writer.h says. The service never answers with a device, so "device"
// is never written.
#pragma once

#include <string>

#include "internal/vpnproto/records.h"

namespace vpnservice {

std::string encodeReply(const vpnproto::Reply& reply);

}  // namespace vpnservice
