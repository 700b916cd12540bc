// notifySystemd tells systemd how the service is doing ("READY=1",
// "STOPPING=1") when it runs as a unit of Type=notify: one datagram to the
// socket that $NOTIFY_SOCKET names, a path or, after "@", an abstract name.
// Without that variable it does nothing; a failure to send is ignored, as
// the service runs the same either way.
#pragma once

#include <string_view>

namespace vpnservice {

void notifySystemd(std::string_view state);

}  // namespace vpnservice
