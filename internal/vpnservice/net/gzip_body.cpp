/*
 * Inflates a gzip body in one call into a buffer of fixed size, then sorts the result by how much
 * came out and whether the input ended cleanly.
 */
#include "internal/vpnservice/net/gzip_body.h"

#include <zlib.h>

#include "internal/common/secret.h"

namespace vpnservice {

GzipOutcome gunzipBody(std::string_view compressed, std::size_t limit, std::string& decoded) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return GzipOutcome::kMalformed;
  // One byte past the limit tells a body over it from one that fills it.
  decoded.assign(limit + 1, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(decoded.data());
  stream.avail_out = static_cast<uInt>(decoded.size());
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = decoded.size() - stream.avail_out;
  // Bytes left after the gzip trailer, or input that is empty or cut short, make the body
  // malformed.
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  GzipOutcome outcome = GzipOutcome::kDecoded;
  // Tested before `whole`, since a full buffer also stops inflate early: with limit 10, an 11th
  // byte means too large, not malformed.
  if (produced > limit) {
    outcome = GzipOutcome::kTooLarge;
  } else if (!whole) {
    outcome = GzipOutcome::kMalformed;
  }
  if (outcome != GzipOutcome::kDecoded) {
    common::wipe(decoded);
    decoded.clear();
    return outcome;
  }
  common::wipe(decoded.data() + produced, decoded.size() - produced);
  decoded.resize(produced);
  return outcome;
}

}  // namespace vpnservice
