#include "internal/vpnservice/net/listener_setup.h"

namespace vpnservice {

std::string listenerUrl(std::string_view scheme, const std::string& address, int port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return std::string(scheme) + "://" + (ipv6 ? "[" + address + "]" : address) + ":" +
         std::to_string(port);
}

}  // namespace vpnservice
