#include "internal/common/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>

namespace common {

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  // A link-local address may name its interface ("fe80::1%eth0"): the
  // address is what comes before.
  const std::string terminated(text.substr(0, text.find('%')));
  // INET6_ADDRSTRLEN counts the closing NUL, so text of that length is too long for an address.
  if (terminated.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  IpAddress address;
  if (terminated.size() == text.size() &&
      inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) {
    return address;
  }
  if (inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) != 1) return std::nullopt;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // The last four bytes move to the front and the rest become zero, so that the address compares
  // equal to the same one written as plain IPv4.
  if (std::equal(std::begin(kMapped), std::end(kMapped), address.bytes.begin())) {
    std::copy_n(address.bytes.begin() + 12, 4, address.bytes.begin());
    std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
    return address;
  }
  address.v4 = false;
  return address;
}

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

IpAddress IpAddress::masked(int bits) const {
  IpAddress out = *this;
  const int total = v4 ? 32 : 128;
  for (int bit = std::max(bits, 0); bit < total; ++bit) {
    out.bytes[static_cast<std::size_t>(bit / 8)] &=
        static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  }
  return out;
}

std::string sourcePrefix(std::string_view address) {
  const std::optional<IpAddress> parsed = parseIpAddress(address);
  if (!parsed) return std::string(address);
  if (parsed->v4) return parsed->text();
  return parsed->masked(64).text() + "/64";
}

std::optional<std::string> networkPrefix(std::string_view address) {
  const std::optional<IpAddress> parsed = parseIpAddress(address);
  if (!parsed) return std::nullopt;
  return parsed->v4 ? parsed->masked(24).text() + "/24" : parsed->masked(48).text() + "/48";
}

}  // namespace common
