// PROXY protocol headers as a load balancer sends them, byte for byte, for
// the tests of their reader and of the listeners behind a balancer.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace testsupport {

// The bytes of the values given, each one byte.
inline std::string bytesOf(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned value : values) out += static_cast<char>(value);
  return out;
}

// A version 2 header: its signature, the version and command byte (0x21
// PROXY, 0x20 LOCAL), the family and protocol byte (0x11 TCP over IPv4,
// 0x21 over IPv6), the length and `rest` (addresses, ports, TLVs).
inline std::string proxyV2(unsigned char versionCommand, unsigned char family,
                           std::string_view rest) {
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  header += static_cast<char>(versionCommand);
  header += static_cast<char>(family);
  header += static_cast<char>(rest.size() >> 8);
  header += static_cast<char>(rest.size() & 0xff);
  header += rest;
  return header;
}

}  // namespace testsupport
