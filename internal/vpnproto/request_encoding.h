// encodeRequest writes a Request as the exact JSON text the access endpoint
// receives: compact, members in record order, "challenge", "emp_no" and
// "password" left out when empty, the device always with its eight members,
// and every text escaped by the table of json_writer.h. It cannot fail.
#pragma once

#include <string>

#include "internal/vpnproto/json_writer.h"
#include "internal/vpnproto/records.h"

namespace vpnproto {

// The device as its JSON object: its eight members, in record order.
JsonWriter deviceJson(const Device& device);

std::string encodeRequest(const Request& request);

}  // namespace vpnproto
