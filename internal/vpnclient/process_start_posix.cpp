#include <signal.h>
#include <sys/resource.h>

#include "internal/vpnclient/process_start.h"

namespace vpnclient {

void prepareProcess() {
  signal(SIGPIPE, SIG_IGN);
  // Both limits: nothing the process runs later can raise them again.
  const rlimit noCoreFile{0, 0};
  setrlimit(RLIMIT_CORE, &noCoreFile);
}

}  // namespace vpnclient
