// writeNewFile puts bytes into a file that it creates, readable and writable
// by its owner alone (mode 0600 on POSIX systems; on Windows the file takes
// the permissions its folder passes on). It never replaces or writes through
// what is already at the path, a symbolic link included: the file must not
// exist. A file that cannot be written whole is removed again. The name is
// UTF-8 on every system, Windows included.
#pragma once

#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"

namespace gatepasstools {

// Nothing, or "cannot write <path>: <the system's reason>".
vpnproto::Status writeNewFile(const std::string& path, std::string_view bytes);

}  // namespace gatepasstools
