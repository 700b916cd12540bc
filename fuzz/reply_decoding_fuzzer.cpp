// Reply decoding fed in pieces of random sizes: the result, the error and the
// number of bytes used equal those of feeding the same bytes at once, and of
// decodeReply. A reply read without error stopped exactly at the last byte of
// the first value: the value was not complete one byte earlier, and what
// follows it changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/chunk_sizes.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/utf8_model.h"
#include "internal/vpnproto/reply_decoder.h"

namespace {

using vpnproto::ReplyDecoder;
using vpnproto::Status;

struct Outcome {
  std::size_t used = 0;
  bool finished = false;
  Status error;
  vpnproto::Reply reply;
};

Outcome decodeAtOnce(std::string_view stream) {
  ReplyDecoder decoder;
  Outcome out;
  out.used = decoder.feed(stream);
  out.finished = decoder.finished();
  out.error = decoder.end();
  out.reply = decoder.reply();
  return out;
}

Outcome decodeInPieces(std::string_view stream, fuzz::ChunkSizes& sizes) {
  ReplyDecoder decoder;
  Outcome out;
  while (out.used < stream.size() && !decoder.finished()) {
    const std::string_view piece = stream.substr(out.used, sizes.next());
    const std::size_t used = decoder.feed(piece);
    fuzz::fuzzCheck(used <= piece.size(), "feed used more bytes than given", piece);
    fuzz::fuzzCheck(used == piece.size() || decoder.finished(),
                    "feed left bytes unused without finishing", stream);
    out.used += used;
    if (used < piece.size()) break;
  }
  out.finished = decoder.finished();
  out.error = decoder.end();
  out.reply = decoder.reply();
  return out;
}

bool wellFormed(const vpnproto::Reply& reply) {
  bool all = true;
  for (const std::string* text : {&reply.Message, &reply.Challenge, &reply.IP, &reply.EmpNo,
                                  &reply.Name, &reply.Department}) {
    all = all && fuzz::modelWellFormed(*text);
  }
  if (const auto& device = reply.Device) {
    for (const std::string* text :
         {&device->OS, &device->Arch, &device->Hostname, &device->Username, &device->Name,
          &device->UID, &device->GID, &device->Uname}) {
      all = all && fuzz::modelWellFormed(*text);
    }
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  fuzz::ChunkSizes sizes(stream);

  const Outcome whole = decodeAtOnce(stream);
  const Outcome pieces = decodeInPieces(stream, sizes);
  fuzz::fuzzCheck(pieces.used == whole.used, "pieces used a different number of bytes", stream);
  fuzz::fuzzCheck(pieces.finished == whole.finished, "pieces finished differently", stream);
  fuzz::fuzzCheck(pieces.error == whole.error, "pieces gave a different error", stream);
  fuzz::fuzzCheck(pieces.reply == whole.reply, "pieces gave a different reply", stream);
  fuzz::fuzzCheck(wellFormed(whole.reply), "a reply text is not well-formed UTF-8", stream);

  const vpnproto::Result<vpnproto::Reply> decoded = vpnproto::decodeReply(stream);
  if (whole.error) {
    fuzz::fuzzCheck(!decoded && decoded.error() == *whole.error,
                    "decodeReply disagrees with the decoder's error", stream);
    return 0;
  }
  fuzz::fuzzCheck(decoded && *decoded == whole.reply, "decodeReply disagrees with the decoder",
                  stream);

  // Read without error: the value is an object or null and ends with its
  // last byte, the last one used.
  fuzz::fuzzCheck(whole.finished && whole.used > 0, "a reply read without error did not finish",
                  stream);
  const char last = stream[whole.used - 1];
  fuzz::fuzzCheck(last == '}' || last == 'l', "reading stopped after a byte that ends no reply",
                  stream);
  const Outcome shorter = decodeAtOnce(stream.substr(0, whole.used - 1));
  fuzz::fuzzCheck(!shorter.finished && shorter.error,
                  "the value was complete before the byte where reading stopped", stream);
  std::string followed(stream.substr(0, whole.used));
  followed += std::string_view("\0,\"message\":\"after\"}garbage", 27);
  fuzz::fuzzCheck(vpnproto::decodeReply(followed) == decoded,
                  "bytes after the first value changed the reply", stream);
  return 0;
}
