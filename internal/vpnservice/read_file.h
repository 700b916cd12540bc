// readFile gives a file's bytes, or an error text that names the file and
// says what the system reported.
#pragma once

#include <string>

#include "internal/vpnproto/error.h"

namespace vpnservice {

vpnproto::Result<std::string> readFile(const std::string& path);

}  // namespace vpnservice
