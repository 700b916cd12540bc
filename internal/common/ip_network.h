// IpNetwork is a block of addresses written in CIDR form ("10.0.0.0/8",
// "2001:db8::/32"), or a single address, which is a block of one: how an
// administrator names the peers the service trusts. A network of one family
// holds no address of the other; an IPv4 address that reached an IPv6 socket
// is an IPv4 address (ip_address.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/common/ip_address.h"
#include "internal/vpnproto/error.h"

namespace common {

struct IpNetwork {
  IpAddress first;  // the bits past `bits` are zero
  int bits = 32;

  bool contains(const IpAddress& address) const;
  // "10.0.0.0/8", "2001:db8::/32".
  std::string text() const;

  friend bool operator==(const IpNetwork&, const IpNetwork&) = default;
};

// The network a text names. An address with bits set past its prefix
// length is refused rather than rounded down: it is more likely a typing
// error than the network it would round to.
vpnproto::Result<IpNetwork> parseIpNetwork(std::string_view text);

// A comma-separated list of networks, none of them empty.
vpnproto::Result<std::vector<IpNetwork>> parseIpNetworks(std::string_view list);

// Whether any of the networks holds the address.
bool anyContains(const std::vector<IpNetwork>& networks, const IpAddress& address);

}  // namespace common
