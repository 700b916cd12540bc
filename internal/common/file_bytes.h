// readFileBytes gives the bytes of a file named on the command line. The name
// is UTF-8 on every system, Windows included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/vpnproto/error.h"

namespace common {

// The file's bytes, or "cannot read <path>: <reason>" when it cannot be read
// (the system's reason) or holds more than limit bytes (then no more than
// that is read).
vpnproto::Result<std::string> readFileBytes(const std::string& path, std::size_t limit = SIZE_MAX);

}  // namespace common
