#include "internal/vpnclient/gzip_stream.h"

#include <zlib.h>

#include <array>

namespace vpnclient {

struct GzipStream::State {
  z_stream stream{};
  bool ready = false;  // inflateInit2 succeeded
  bool done = false;   // the member ended, the receiver had enough, or the data was bad
  std::array<char, 16384> piece;
};

GzipStream::GzipStream() : state_(std::make_unique<State>()) {
  // 16 + 15: a gzip wrapper, and a window of up to 32 KiB.
  state_->ready = inflateInit2(&state_->stream, 16 + 15) == Z_OK;
}

GzipStream::~GzipStream() {
  if (state_->ready) inflateEnd(&state_->stream);
}

vpnproto::Status GzipStream::feed(std::string_view bytes, const Receiver& receiver) {
  State& s = *state_;
  if (!s.ready) return vpnproto::Error{"gzip: the decoder could not be started"};
  if (s.done) return std::nullopt;
  z_stream& z = s.stream;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(s.piece.data());
    z.avail_out = static_cast<uInt>(s.piece.size());
    const int result = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = s.piece.size() - z.avail_out;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      s.done = true;
      return vpnproto::Error{std::string("gzip: ") + (z.msg != nullptr ? z.msg : "invalid data")};
    }
    if (produced > 0 && !receiver(std::string_view(s.piece.data(), produced))) s.done = true;
    if (result == Z_STREAM_END) s.done = true;
    // Z_BUF_ERROR: nothing more can be done with the input given.
    if (s.done || result == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out > 0)) break;
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  return std::nullopt;
}

}  // namespace vpnclient
