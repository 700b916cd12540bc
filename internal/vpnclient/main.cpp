#include "internal/vpnclient/main.h"

#include <cstdlib>

#include "internal/common/std_streams.h"
#include "internal/vpnclient/arguments.h"
#include "internal/vpnclient/bundle_text.h"
#include "internal/vpnclient/command_line.h"
#include "internal/vpnclient/console_window.h"
#include "internal/vpnclient/process_start.h"

namespace vpnclient {

void Main(int argc, char** argv) {
  prepareProcess();
  const std::vector<std::string> args = processArguments(argc, argv);
  const int status = runCommandLine(args, bundleText(), common::standardInput(),
                                    common::standardOutput(), common::standardError());
  keepOwnConsoleOpen(common::standardOutput());
  // Output is unbuffered, so nothing is lost by ending here without clean-up.
  if (status != 0) std::_Exit(status);
}

}  // namespace vpnclient
