#include "internal/common/ip_network.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace common {

bool IpNetwork::contains(const IpAddress& address) const {
  return address.v4 == first.v4 && address.masked(bits) == first;
}

std::string IpNetwork::text() const { return first.text() + "/" + std::to_string(bits); }

vpnproto::Result<IpNetwork> parseIpNetwork(std::string_view text) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  const std::size_t slash = text.find('/');
  const std::string_view addressText = text.substr(0, slash);
  const std::optional<IpAddress> address =
      addressText.find('%') == std::string_view::npos ? parseIpAddress(addressText) : std::nullopt;
  if (!address) return vpnproto::fail(quoted + " is not an IP address or network");
  const int longest = address->v4 ? 32 : 128;
  IpNetwork network{*address, longest};
  if (slash != std::string_view::npos) {
    const std::string_view length = text.substr(slash + 1);
    const auto [end, error] =
        std::from_chars(length.data(), length.data() + length.size(), network.bits);
    if (length.empty() || length.size() > 3 ||
        !std::isdigit(static_cast<unsigned char>(length[0])) || error != std::errc() ||
        end != length.data() + length.size() || network.bits > longest) {
      return vpnproto::fail(quoted + ": the prefix length must be a number from 0 to " +
                            std::to_string(longest));
    }
  }
  network.first = address->masked(network.bits);
  if (network.first != *address) {
    return vpnproto::fail(quoted + " has bits set past its prefix length (the network is " +
                          network.text() + ")");
  }
  return network;
}

vpnproto::Result<std::vector<IpNetwork>> parseIpNetworks(std::string_view list) {
  std::vector<IpNetwork> networks;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    if (entry.empty()) return vpnproto::fail("an empty entry in the list of networks");
    vpnproto::Result<IpNetwork> network = parseIpNetwork(entry);
    if (!network) return std::unexpected(network.error());
    networks.push_back(*network);
    if (comma == std::string_view::npos) return networks;
    list.remove_prefix(comma + 1);
  }
}

bool anyContains(const std::vector<IpNetwork>& networks, const IpAddress& address) {
  return std::ranges::any_of(networks,
                             [&](const IpNetwork& network) { return network.contains(address); });
}

}  // namespace common
