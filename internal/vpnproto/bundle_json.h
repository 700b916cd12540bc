// The JSON form of the credential bundle. decodeBundleJson accepts exactly one
// JSON value with nothing but JSON white space (space, tab, CR, LF) around
// it: an object whose members fill the fields by their keys ("endpoint",
// "cert", "key", "version", "server_ca", matched as json_binding.h says;
// other keys ignored), or null, which leaves every field empty. A byte-order
// mark, a second value or any other trailing byte is an error, and so is a
// matched member whose value is neither a string nor null. A partly decoded
// bundle is never handed out.
//
// encodeBundle writes the compact form that decodes back to the same bundle:
// "endpoint", "cert", "key" and "version" always, "server_ca" only when it is
// not empty, texts escaped as json_writer.h says.
#pragma once

#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnproto/records.h"

namespace vpnproto {

Result<Bundle> decodeBundleJson(std::string_view bytes);

std::string encodeBundle(const Bundle& bundle);

}  // namespace vpnproto
