// IpAddress is a source address as the service reasons about it: an IPv4
// address, or an IPv6 one. An IPv4 address that reached an IPv6 socket
// (::ffff:a.b.c.d) is that IPv4 address. Used to mask addresses for guests
// and to group sources: one host holds a whole IPv6 /64, so the /64 is what
// counts as one source, while an IPv4 source is its exact address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

struct IpAddress {
  bool v4 = true;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  // The address in its usual text form (inet_ntop's).
  std::string text() const;
  // The address with all but its first `bits` bits zero.
  IpAddress masked(int bits) const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The address a text names, or none when it names no IPv4 or IPv6 address.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// The key of the source a text address belongs to: the IPv4 address itself,
// "a:b:c:d::/64" for IPv6, and the text unchanged when it is no address.
std::string sourcePrefix(std::string_view address);

// The network a text address belongs to, as CIDR text: IPv4 cut to /24
// ("192.0.2.0/24"), IPv6 to /48 ("2001:db8:1::/48"); none when it is no
// address. Failed logins are remembered by it, and guests see it for an
// address.
std::optional<std::string> networkPrefix(std::string_view address);

}  // namespace common
