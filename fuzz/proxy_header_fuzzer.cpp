// The PROXY protocol header reader over random input fed in random pieces.
// Whatever the pieces, it ends in the same state, with the same source or
// error, having taken the same bytes as when fed the input whole; it takes
// no byte past a header it read and never more than its bound, so that a
// header is a version 1 line ended by CRLF within 107 bytes or a version 2
// header of exactly 16 bytes and the length it names; and it settles on
// every input of the bound's size.
//
// Input: the piece sizes (fuzz/chunk_sizes.h), one byte for the version 2
// bound (16 + 4 times its value), then the bytes a connection opens with.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/chunk_sizes.h"
#include "fuzz/fuzz_check.h"
#include "internal/vpnservice/net/proxy_header.h"

namespace {

using vpnservice::ProxyHeaderReader;
using State = ProxyHeaderReader::State;

std::string outcome(const ProxyHeaderReader& reader) {
  switch (reader.state()) {
    case State::kNeedMore:
      return "need more";
    case State::kDone:
      return reader.source() ? "source " + reader.source()->text() : "own address";
    case State::kMalformed:
      return "malformed: " + reader.error();
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::ChunkSizes sizes(input);
  if (input.empty()) return 0;
  const std::size_t bound = 16 + 4 * static_cast<unsigned char>(input.front());
  input.remove_prefix(1);

  ProxyHeaderReader whole(bound);
  const std::size_t wholeTaken = whole.feed(input);
  fuzz::fuzzCheck(wholeTaken <= input.size(), "took more than it was given");
  fuzz::fuzzCheck(wholeTaken <= std::max(ProxyHeaderReader::kMaxLineBytes, bound),
                  "took more than its bound", input);
  if (whole.state() == State::kNeedMore) {
    fuzz::fuzzCheck(wholeTaken == input.size(), "needs more but left bytes untaken", input);
    fuzz::fuzzCheck(input.size() < std::max(ProxyHeaderReader::kMaxLineBytes, bound),
                    "needs more past its bound", input);
  }
  if (whole.state() == State::kDone) {
    const std::string_view header = input.substr(0, wholeTaken);
    if (header.starts_with("PROXY ")) {
      fuzz::fuzzCheck(header.ends_with("\r\n") && header.find('\n') == header.size() - 1,
                      "a version 1 header that is not one line ended by CRLF", header);
    } else {
      fuzz::fuzzCheck(header.size() >= 16 &&
                          header.size() == 16 + (static_cast<unsigned char>(header[14]) << 8 |
                                                 static_cast<unsigned char>(header[15])),
                      "a version 2 header not of the length it names", header);
    }
  }

  ProxyHeaderReader pieces(bound);
  std::size_t taken = 0;
  std::size_t offset = 0;
  while (offset < input.size() && pieces.state() == State::kNeedMore) {
    const std::string_view piece = input.substr(offset, sizes.next());
    const std::size_t took = pieces.feed(piece);
    fuzz::fuzzCheck(took <= piece.size(), "took more than a piece held");
    fuzz::fuzzCheck(took == piece.size() || pieces.state() != State::kNeedMore,
                    "needs more but left bytes of a piece untaken", piece);
    taken += took;
    offset += piece.size();
  }
  fuzz::fuzzCheck(outcome(pieces) == outcome(whole), "read in pieces, another outcome",
                  outcome(pieces) + " / " + outcome(whole));
  fuzz::fuzzCheck(taken == wholeTaken, "read in pieces, other bytes taken", input);
  return 0;
}
