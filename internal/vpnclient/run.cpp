#include "internal/vpnclient/run.h"

#include "internal/vpnclient/notice.h"

namespace vpnclient {

vpnproto::Status Run(Input&, Output& out, vpnproto::Bundle) {
  printLine(out, {kRiskNotice});
  return vpnproto::Error{"the access dialogue is not built yet"};
}

}  // namespace vpnclient
