// A program started from Explorer gets a console window of its own, which
// closes the moment the program ends and takes the outcome or the failure
// line with it. keepOwnConsoleOpen, called after the program's last output,
// waits in that case: when the console belongs to this process alone and
// standard input, output and error are all that console, it prints
// kPressEnterToClose and waits for Enter (or the end of the console's
// input). Started from a shell, which shares the console, or with any stream
// redirected, it does nothing; the exit status is never its concern. On
// POSIX it does nothing: a terminal outlives the programs run in it.
#pragma once

#include "internal/common/streams.h"

namespace vpnclient {

void keepOwnConsoleOpen(common::Output& out);

}  // namespace vpnclient
