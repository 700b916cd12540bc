// One request as curl runs it for HttpClient.
//
// - The request body goes to curl through a read callback and is never
//   rewound: curl sends a request again on a new connection only when the
//   reused one died before any byte of the body was written; once the body
//   went out, the request fails instead of being repeated.
// - The answer's headers are looked at as they arrive: a redirect is refused
//   before any of its body is read, and the body's coding is noted.
// - The body, decoded when its one Content-Encoding is gzip and passed as it
//   came otherwise, reaches the reader up to a limit of decoded bytes.
// - Once the reader wants no more, the rest of the body is taken only as far
//   as it is already at hand, within the same limit, so that a connection
//   whose answer has ended stays fit for the next request; nothing more is
//   waited for.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/vpnclient/gzip_stream.h"
#include "internal/vpnclient/http_client.h"
#include "internal/vpnproto/error.h"

namespace vpnclient {

struct Transfer {
  // Given by the caller.
  std::string_view url;  // as failure texts name it
  std::string_view body;
  const HttpClient::BodySink* sink = nullptr;
  std::size_t bodyLimit = 0;

  // What the transfer found.
  long status = 0;
  bool headersDone = false;      // the final answer's headers are complete
  vpnproto::Status refusal;      // a redirect, refused: the request failure text
  vpnproto::Status bodyFailure;  // the body could not be decoded
  bool stopped = false;          // ended on purpose once the body was read far enough

  // Working state.
  std::size_t bodySent = 0;
  bool sawLocation = false;
  std::string location;
  int contentEncodings = 0;
  bool gzipCoding = false;
  bool gzipBody = false;
  std::unique_ptr<GzipStream> gzip;
  std::size_t received = 0;   // body bytes as they came
  std::size_t delivered = 0;  // decoded bytes handed to the reader
  bool readerDone = false;
  bool limitReached = false;
};

// Runs the transfer on the easy handle through the multi handle, which keeps
// the connection for the next transfer when the answer ended; returns curl's
// result. Everything else the transfer found is in it.
CURLcode runTransfer(CURLM* multi, CURL* curl, Transfer& transfer);

// curl's own words for a failure, one line without control characters.
std::string curlError(CURLcode code, const char* errorBuffer);

}  // namespace vpnclient
