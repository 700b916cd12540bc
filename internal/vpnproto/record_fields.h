// The JSON members of each record as JsonRecordReader binds them: one field
// per member, by its JSON key, pointing into the given record. The record must
// outlive the fields.
#pragma once

#include "internal/vpnproto/json_binding.h"
#include "internal/vpnproto/records.h"

namespace vpnproto {

JsonFields jsonFields(Device& device);

// "device" fills the device that is there or makes one; null makes it absent.
JsonFields jsonFields(Reply& reply);

// "device" fills the device's members; null leaves it as it was.
JsonFields jsonFields(Request& request);

JsonFields jsonFields(Bundle& bundle);

}  // namespace vpnproto
