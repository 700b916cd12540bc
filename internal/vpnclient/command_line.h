// The program's front door. It decodes the bundle, looks at the first
// argument only, and answers "-h", "--help" and "--version" itself; with no
// argument it runs the access dialogue. It turns every outcome into output
// and an exit status: 0 done, 1 no usable bundle or a failed dialogue, 2 an
// unsupported argument.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/common/streams.h"

namespace vpnclient {

// The whole command, over given streams; returns the exit status. args[0] is
// the program's name and is never looked at.
int runCommandLine(std::span<const std::string> args, std::string_view bundleText,
                   common::Input& in, common::Output& out, common::Output& err);

}  // namespace vpnclient
