#include "internal/vpnservice/net/proxy_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/proxy_headers.h"

namespace vpnservice {
namespace {

using testsupport::bytesOf;
using testsupport::proxyV2;

constexpr std::size_t kLimit = 1024;
// What a client sends after the header: the start of a TLS ClientHello.
constexpr std::string_view kAfter = "\x16\x03\x01\x02\x00";

const std::string kSignature = proxyV2(0, 0, "").substr(0, 12);

const std::string kIpv4Block = bytesOf({192, 0, 2, 7, 203, 0, 113, 1, 0xd4, 0x31, 0x01, 0xbb});
const std::string kIpv6Block =
    bytesOf({0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7,  // 2001:db8:1::7
             0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  // 2001:db8::1
             0xd4, 0x31, 0x01, 0xbb});
const std::string kMappedBlock = bytesOf(
    {0,    0,    0,    0,   0, 0, 0, 0, 0, 0, 0xff, 0xff, 198, 51, 100, 9,  // ::ffff:198.51.100.9
     0,    0,    0,    0,   0, 0, 0, 0, 0, 0, 0xff, 0xff, 203, 0,  113, 1,  // ::ffff:203.0.113.1
     0xd4, 0x31, 0x01, 0xbb});
// A TLV (type, length, value) as a balancer may add them: a unique id.
const std::string kTlv = bytesOf({0x05, 0x00, 0x04}) + "abcd";

std::string outcome(const ProxyHeaderReader& reader) {
  switch (reader.state()) {
    case ProxyHeaderReader::State::kNeedMore:
      return "need more";
    case ProxyHeaderReader::State::kDone:
      return reader.source() ? "source " + reader.source()->text() : "own address";
    case ProxyHeaderReader::State::kMalformed:
      return "malformed: " + reader.error();
  }
  return "";
}

// Feeds the input in the pieces given; the outcome and the bytes taken.
std::pair<std::string, std::size_t> read(std::string_view input,
                                         const std::vector<std::size_t>& pieces,
                                         std::size_t limit = kLimit) {
  ProxyHeaderReader reader(limit);
  std::size_t taken = 0;
  std::size_t offset = 0;
  for (std::size_t piece : pieces) {
    const std::string_view part = input.substr(offset, piece);
    const std::size_t took = reader.feed(part);
    taken += took;
    offset += part.size();
    if (took < part.size()) break;
  }
  if (offset < input.size() && reader.state() == ProxyHeaderReader::State::kNeedMore) {
    taken += reader.feed(input.substr(offset));
  }
  return {outcome(reader), taken};
}

struct Case {
  std::string header;  // the header, or what a client sends in its place
  std::string outcome;
};

// Every case read whole, a byte at a time and split in two at every byte
// gives the same outcome; a header that is read takes its own bytes and
// none of what follows.
void expectReadAtAnySplit(const Case& c, std::size_t limit = kLimit) {
  const std::string input = c.header + std::string(kAfter);
  const bool done = !c.outcome.starts_with("malformed") && c.outcome != "need more";
  const std::string_view fed = c.outcome == "need more" ? std::string_view(c.header) : input;
  std::vector<std::vector<std::size_t>> splits = {{fed.size()},
                                                  std::vector<std::size_t>(fed.size(), 1)};
  for (std::size_t at = 1; at < fed.size(); ++at) splits.push_back({at, fed.size() - at});
  for (const auto& pieces : splits) {
    const auto [got, taken] = read(fed, pieces, limit);
    ASSERT_EQ(got, c.outcome) << testing::PrintToString(c.header) << " in " << pieces.size()
                              << " pieces, the first of " << pieces[0];
    if (done) {
      EXPECT_EQ(taken, c.header.size()) << testing::PrintToString(c.header);
    }
  }
}

TEST(ProxyHeader, ReadsVersionOneLines) {
  const Case cases[] = {
      {"PROXY TCP4 192.0.2.7 203.0.113.1 54321 443\r\n", "source 192.0.2.7"},
      {"PROXY TCP4 0.0.0.0 255.255.255.255 0 65535\r\n", "source 0.0.0.0"},
      {"PROXY TCP6 2001:db8:1::7 2001:db8::1 54321 443\r\n", "source 2001:db8:1::7"},
      {"PROXY TCP6 ::ffff:198.51.100.9 ::ffff:203.0.113.1 54321 443\r\n", "source 198.51.100.9"},
      {"PROXY UNKNOWN\r\n", "own address"},
      {"PROXY UNKNOWN 192.0.2.7 whatever follows\r\n", "own address"},
      // The longest line there may be, 107 bytes with its CRLF.
      {"PROXY UNKNOWN ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n",
       "own address"},
      {"PROXY UNKNOWN ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 655355\r\n",
       "malformed: PROXY v1: no CRLF within 107 bytes"},
      {"PROXY TCP4 192.0.2.7 203.0.113.1 54321 443", "need more"},
      {"PROX", "need more"},
      {"PROXY TCP4 192.0.2.7 203.0.113.1 54321 443\n",
       "malformed: PROXY v1: a CR or LF alone in the line"},
      {"PROXY TCP4 192.0.2.7 203.0.113.1 54321 443\r\r\n",
       "malformed: PROXY v1: a CR or LF alone in the line"},
      {"PROXY TCP4 192.0.2.7\r203.0.113.1 54321 443\r\n",
       "malformed: PROXY v1: a CR or LF alone in the line"},
      {"PROXY UDP4 192.0.2.7 203.0.113.1 54321 443\r\n",
       "malformed: PROXY v1: the protocol is not TCP4, TCP6 or UNKNOWN"},
      {"PROXY tcp4 192.0.2.7 203.0.113.1 54321 443\r\n",
       "malformed: PROXY v1: the protocol is not TCP4, TCP6 or UNKNOWN"},
      {"PROXY UNKNOWNX\r\n", "malformed: PROXY v1: the protocol is not TCP4, TCP6 or UNKNOWN"},
      {"PROXY TCP4 192.0.2.7  203.0.113.1 54321 443\r\n",
       "malformed: PROXY v1: not a protocol, two addresses and two ports, one space apart"},
      {"PROXY TCP4 192.0.2.7 203.0.113.1 54321 443 \r\n",
       "malformed: PROXY v1: not a protocol, two addresses and two ports, one space apart"},
      {"PROXY TCP4 192.0.2.7 203.0.113.1 54321\r\n",
       "malformed: PROXY v1: not a protocol, two addresses and two ports, one space apart"},
      {"PROXY TCP4 192.0.2.07 203.0.113.1 54321 443\r\n",
       "malformed: PROXY v1: the source address is not in TCP4's form"},
      {"PROXY TCP4 2001:db8::7 203.0.113.1 54321 443\r\n",
       "malformed: PROXY v1: the source address is not in TCP4's form"},
      {"PROXY TCP6 192.0.2.7 2001:db8::1 54321 443\r\n",
       "malformed: PROXY v1: the source address is not in TCP6's form"},
      {"PROXY TCP6 fe80::7%eth0 2001:db8::1 54321 443\r\n",
       "malformed: PROXY v1: the source address is not in TCP6's form"},
      {"PROXY TCP4 192.0.2.7 203.0.113.256 54321 443\r\n",
       "malformed: PROXY v1: the destination address is not in TCP4's form"},
      {"PROXY TCP4 192.0.2.7 203.0.113.1 65536 443\r\n",
       "malformed: PROXY v1: a port is not a number from 0 to 65535"},
      {"PROXY TCP4 192.0.2.7 203.0.113.1 54321 0443\r\n",
       "malformed: PROXY v1: a port is not a number from 0 to 65535"},
      {"PROXY TCP4 192.0.2.7 203.0.113.1 -1 443\r\n",
       "malformed: PROXY v1: a port is not a number from 0 to 65535"},
  };
  for (const Case& c : cases) expectReadAtAnySplit(c);
}

TEST(ProxyHeader, ReadsVersionTwoHeaders) {
  const Case cases[] = {
      {proxyV2(0x21, 0x11, kIpv4Block), "source 192.0.2.7"},
      {proxyV2(0x21, 0x21, kIpv6Block), "source 2001:db8:1::7"},
      {proxyV2(0x21, 0x21, kMappedBlock), "source 198.51.100.9"},
      {proxyV2(0x21, 0x11, kIpv4Block + kTlv), "source 192.0.2.7"},
      {proxyV2(0x21, 0x00, ""), "own address"},
      {proxyV2(0x21, 0x00, kIpv4Block), "own address"},
      // LOCAL: the balancer's own connection, whatever else the header says.
      {proxyV2(0x20, 0x00, ""), "own address"},
      {proxyV2(0x20, 0x11, kIpv4Block), "own address"},
      {proxyV2(0x20, 0x31, std::string(216, 'x')), "own address"},
      {proxyV2(0x21, 0x11, kIpv4Block).substr(0, 20), "need more"},
      {kSignature.substr(0, 5), "need more"},
      {proxyV2(0x11, 0x11, kIpv4Block), "malformed: PROXY v2: version 1 is unknown"},
      {proxyV2(0x22, 0x11, kIpv4Block), "malformed: PROXY v2: command 0x2 is unknown"},
      {proxyV2(0x2f, 0x11, kIpv4Block), "malformed: PROXY v2: command 0xf is unknown"},
      {proxyV2(0x21, 0x12, kIpv4Block), "malformed: PROXY v2: UDP is not accepted"},
      {proxyV2(0x21, 0x22, kIpv6Block), "malformed: PROXY v2: UDP is not accepted"},
      {proxyV2(0x21, 0x31, std::string(216, 'x')),
       "malformed: PROXY v2: UNIX socket addresses are not accepted"},
      {proxyV2(0x21, 0x41, kIpv4Block),
       "malformed: PROXY v2: address family and protocol 0x41 are unknown"},
      {proxyV2(0x21, 0x10, kIpv4Block),
       "malformed: PROXY v2: address family and protocol 0x10 are unknown"},
      {proxyV2(0x21, 0x11, kIpv4Block.substr(0, 11)),
       "malformed: PROXY v2: 11 address bytes are too few for TCP over IPv4"},
      {proxyV2(0x21, 0x21, kIpv4Block),
       "malformed: PROXY v2: 12 address bytes are too few for TCP over IPv6"},
      {"\r\n\r\n\x01", "malformed: not a PROXY protocol header"},
  };
  for (const Case& c : cases) expectReadAtAnySplit(c);
}

TEST(ProxyHeader, RefusesWhatIsNoHeaderAtItsFirstWrongByte) {
  const struct {
    std::string_view input;
    std::size_t taken;
  } cases[] = {
      {"\x16\x03\x01\x02\x00", 1},  // a TLS ClientHello
      {"POST /api/vpn/access HTTP/1.1\r\n", 2},
      {"PROXY\r\n", 6},
      {"\r\n\r\nGET", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.input, {c.input.size()}),
              std::make_pair(std::string("malformed: not a PROXY protocol header"), c.taken))
        << testing::PrintToString(c.input);
  }
}

TEST(ProxyHeader, BoundsAVersionTwoHeaderByItsLimit) {
  const std::string atLimit = proxyV2(0x21, 0x11, kIpv4Block + std::string(100 - 16 - 12, '\0'));
  ASSERT_EQ(atLimit.size(), 100u);
  expectReadAtAnySplit({atLimit, "source 192.0.2.7"}, 100);
  // Refused from its 16 fixed bytes, without waiting for the rest.
  const std::string over = proxyV2(0x21, 0x11, kIpv4Block + std::string(100 - 16 - 12 + 1, '\0'));
  EXPECT_EQ(read(over.substr(0, 16), {16}, 100),
            std::make_pair(std::string("malformed: PROXY v2: a header of 101 bytes is over the "
                                       "limit of 100"),
                           std::size_t{16}));
  const std::string largest = proxyV2(0x21, 0x11, kIpv4Block + std::string(65535 - 12, '\0'));
  EXPECT_EQ(read(largest, {largest.size()}).first,
            "malformed: PROXY v2: a header of 65551 bytes is over the limit of 1024");
}

}  // namespace
}  // namespace vpnservice
