// Main is the process's command: it prepares the process, then answers the
// command line with the built-in bundle, the process's arguments and its
// standard streams. It returns when the status is 0 and the run started
// neither OpenSSL nor curl (--help, --version); otherwise it ends the process
// with the status at once, without the libraries' clean-up. The process
// entry only calls it.
#pragma once

namespace vpnclient {

void Main(int argc, char** argv);

}  // namespace vpnclient
