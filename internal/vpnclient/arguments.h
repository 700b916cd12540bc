// The process's argument vector as UTF-8 texts. On Windows it is split from
// the process's command line by the usual rules, so arguments outside the
// console's code page arrive intact.
#pragma once

#include <string>
#include <vector>

namespace vpnclient {

std::vector<std::string> processArguments(int argc, char** argv);

}  // namespace vpnclient
