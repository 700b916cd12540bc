// The process's own environment. The program takes no setting from it, but
// the libraries it uses read a few variables; those are removed from the
// process's environment before the libraries start.
#pragma once

namespace vpnclient {

// Removes a variable from this process's environment (nothing outside it).
void forgetEnvironmentVariable(const char* name);

}  // namespace vpnclient
