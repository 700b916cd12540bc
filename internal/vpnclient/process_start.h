// prepareProcess sets up, first thing, what the whole run relies on from the
// operating system. On POSIX systems: a write to a closed pipe fails with an
// error, which the program ignores, instead of ending the process by SIGPIPE;
// and the process writes no core file, which would hold the password typed
// during the run. On Windows: System32 is the only folder searched for DLLs
// (library_search.h).
#pragma once

namespace vpnclient {

void prepareProcess();

}  // namespace vpnclient
