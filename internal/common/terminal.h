// The console test and the hidden entry: the two operations on the
// operator's input that depend on the platform. A hidden entry changes the
// console's or terminal's mode only while it runs and puts the earlier mode
// back before it returns, on every path.
#pragma once

#include "internal/common/secret.h"
#include "internal/common/streams.h"
#include "internal/vpnproto/error.h"

namespace common {

// Whether the stream is an operating-system handle of a console (Windows) or
// a terminal (POSIX). In-memory streams, pipes and files are none.
bool isConsole(Input& in);

// Reads one entry from the console behind the stream without showing it,
// straight from the console: nothing that another reader holds is part of
// it. Errors: "EOF" when the input ends with nothing typed, or the system's
// text of a failed console call.
vpnproto::Result<SecretBuffer> readHidden(Input& in);

}  // namespace common
