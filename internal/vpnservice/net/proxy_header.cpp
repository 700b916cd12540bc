#include "internal/vpnservice/net/proxy_header.h"

#include <algorithm>
#include <vector>

namespace vpnservice {

namespace {

using common::IpAddress;

constexpr std::string_view kLineStart = "PROXY ";
constexpr std::string_view kSignature("\r\n\r\n\0\r\nQUIT\n", 12);
// The signature, the version and command, the family and protocol, and the
// length of what follows.
constexpr std::size_t kFixedBytes = 16;

constexpr unsigned kLocal = 0x0;
constexpr unsigned kProxy = 0x1;
constexpr unsigned kUnspecified = 0x00;
constexpr unsigned kTcpOverIpv4 = 0x11;
constexpr unsigned kTcpOverIpv6 = 0x21;
// Each family's two addresses and two ports.
constexpr std::size_t kIpv4Block = 2 * 4 + 2 * 2;
constexpr std::size_t kIpv6Block = 2 * 16 + 2 * 2;

unsigned byteAt(const std::string& bytes, std::size_t index) {
  return static_cast<unsigned char>(bytes[index]);
}

std::string hex(unsigned value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  if (value > 0xf) text += kDigits[value >> 4];
  text += kDigits[value & 0xf];
  return text;
}

// "0" to "65535", without leading zeros.
bool isPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// An address of version 1's line: dotted decimal without leading zeros for
// TCP4, the colon form for TCP6, no interface name.
std::optional<IpAddress> lineAddress(std::string_view text, bool tcp4) {
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  if (tcp4 != (text.find(':') == std::string_view::npos)) return std::nullopt;
  return common::parseIpAddress(text);
}

std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return fields;
    line.remove_prefix(space + 1);
  }
}

// The address in the header's bytes, as the rest of the service holds one:
// an IPv4 address mapped into IPv6 is that IPv4 address.
IpAddress binaryAddress(std::string_view bytes) {
  IpAddress address;
  address.v4 = bytes.size() == 4;
  std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  if (address.v4) return address;
  return common::parseIpAddress(address.text()).value_or(address);
}

}  // namespace

std::size_t ProxyHeaderReader::feed(std::string_view input) {
  std::size_t taken = 0;
  while (state_ == State::kNeedMore && taken < input.size()) {
    if (total_ > held_.size()) {
      // A version 2 header's addresses and TLVs: taken as they come.
      const std::size_t count = std::min(total_ - held_.size(), input.size() - taken);
      held_.append(input.substr(taken, count));
      taken += count;
      if (held_.size() == total_) readBinary();
      continue;
    }
    take(input[taken++]);
  }
  return taken;
}

void ProxyHeaderReader::take(char byte) {
  held_ += byte;
  if (held_[0] == kLineStart[0]) {
    takeLineByte();
  } else {
    takeBinaryByte();
  }
}

void ProxyHeaderReader::takeLineByte() {
  const std::size_t count = held_.size();
  const char byte = held_.back();
  if (count <= kLineStart.size()) {
    if (byte != kLineStart[count - 1]) refuse("not a PROXY protocol header");
    return;
  }
  const bool afterCr = held_[count - 2] == '\r';
  if (byte == '\n' && afterCr) return readLine();
  if (byte == '\n' || afterCr) return refuse("PROXY v1: a CR or LF alone in the line");
  if (count >= kMaxLineBytes) refuse("PROXY v1: no CRLF within 107 bytes");
}

void ProxyHeaderReader::takeBinaryByte() {
  const std::size_t count = held_.size();
  const unsigned byte = byteAt(held_, count - 1);
  if (count <= kSignature.size()) {
    if (held_.back() != kSignature[count - 1]) refuse("not a PROXY protocol header");
    return;
  }
  const unsigned command = byteAt(held_, 12) & 0xf;
  switch (count) {
    case 13:
      if ((byte >> 4) != 2)
        return refuse("PROXY v2: version " + std::to_string(byte >> 4) + " is unknown");
      if (command != kLocal && command != kProxy) {
        return refuse("PROXY v2: command " + hex(command) + " is unknown");
      }
      return;
    case 14:
      // A LOCAL header's family is ignored, whatever it says.
      if (command == kLocal || byte == kUnspecified || byte == kTcpOverIpv4 ||
          byte == kTcpOverIpv6) {
        return;
      }
      if (byte == 0x12 || byte == 0x22) return refuse("PROXY v2: UDP is not accepted");
      if (byte == 0x31 || byte == 0x32) {
        return refuse("PROXY v2: UNIX socket addresses are not accepted");
      }
      return refuse("PROXY v2: address family and protocol " + hex(byte) + " are unknown");
    case kFixedBytes:
      break;
    default:
      return;
  }
  const std::size_t length = byteAt(held_, 14) << 8 | byteAt(held_, 15);
  total_ = kFixedBytes + length;
  if (total_ > maxBytes_) {
    return refuse("PROXY v2: a header of " + std::to_string(total_) +
                  " bytes is over the limit of " + std::to_string(maxBytes_));
  }
  const unsigned family = byteAt(held_, 13);
  if (command == kProxy && family == kTcpOverIpv4 && length < kIpv4Block) {
    return refuse("PROXY v2: " + std::to_string(length) +
                  " address bytes are too few for TCP over IPv4");
  }
  if (command == kProxy && family == kTcpOverIpv6 && length < kIpv6Block) {
    return refuse("PROXY v2: " + std::to_string(length) +
                  " address bytes are too few for TCP over IPv6");
  }
  if (held_.size() == total_) readBinary();
}

void ProxyHeaderReader::readLine() {
  const std::string_view line =
      std::string_view(held_).substr(kLineStart.size(), held_.size() - kLineStart.size() - 2);
  state_ = State::kDone;
  // The rest of an UNKNOWN line is ignored, whatever it holds.
  if (line == "UNKNOWN" || line.starts_with("UNKNOWN ")) return;
  const std::vector<std::string_view> fields = fieldsOf(line);
  if (fields[0] != "TCP4" && fields[0] != "TCP6") {
    return refuse("PROXY v1: the protocol is not TCP4, TCP6 or UNKNOWN");
  }
  if (fields.size() != 5) {
    return refuse("PROXY v1: not a protocol, two addresses and two ports, one space apart");
  }
  const bool tcp4 = fields[0] == "TCP4";
  const std::optional<IpAddress> source = lineAddress(fields[1], tcp4);
  if (!source)
    return refuse("PROXY v1: the source address is not in " + std::string(fields[0]) + "'s form");
  if (!lineAddress(fields[2], tcp4)) {
    return refuse("PROXY v1: the destination address is not in " + std::string(fields[0]) +
                  "'s form");
  }
  if (!isPort(fields[3]) || !isPort(fields[4]))
    return refuse("PROXY v1: a port is not a number from 0 to 65535");
  source_ = source;
}

void ProxyHeaderReader::readBinary() {
  state_ = State::kDone;
  if ((byteAt(held_, 12) & 0xf) == kLocal) return;
  const std::string_view addresses = std::string_view(held_).substr(kFixedBytes);
  switch (byteAt(held_, 13)) {
    case kTcpOverIpv4:
      source_ = binaryAddress(addresses.substr(0, 4));
      break;
    case kTcpOverIpv6:
      source_ = binaryAddress(addresses.substr(0, 16));
      break;
    default:
      break;
  }
}

void ProxyHeaderReader::refuse(std::string why) {
  state_ = State::kMalformed;
  source_.reset();
  error_ = std::move(why);
}

}  // namespace vpnservice
