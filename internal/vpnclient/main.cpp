#include "internal/vpnclient/main.h"

#include <cstdlib>

#include "internal/common/std_streams.h"
#include "internal/vpnclient/arguments.h"
#include "internal/vpnclient/bundle_text.h"
#include "internal/vpnclient/command_line.h"
#include "internal/vpnclient/console_window.h"
#include "internal/vpnclient/http_client.h"
#include "internal/vpnclient/process_start.h"

namespace vpnclient {

void Main(int argc, char** argv) {
  prepareProcess();
  const std::vector<std::string> args = processArguments(argc, argv);
  const int status = runCommandLine(args, bundleText(), common::standardInput(),
                                    common::standardOutput(), common::standardError());
  keepOwnConsoleOpen(common::standardOutput());
  // Output is unbuffered, so nothing is lost by ending here without clean-up.
  // After a run that started OpenSSL, its exit-time clean-up would free
  // every table it built, about a million instructions, for a process
  // that is ending: the secrets were wiped when their owners freed them,
  // before the run returned.
  if (status != 0 || librariesStarted()) std::_Exit(status);
}

}  // namespace vpnclient
