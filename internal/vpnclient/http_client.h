// HttpClient is the one HTTPS client of a run: mutual TLS with the bundle's
// key pair, the bundle's CA or the system's roots, HTTP/1.1 only, no proxy
// whatever the environment says, no cookies, redirects refused, gzip answers
// decoded, at most 2 idle connections kept for reuse however long they are
// idle, and one time limit of 15 seconds over each whole request, from
// connecting to the end of the body.
//
// Client checks the endpoint once, loads the key pair and builds the trust
// roots; it does no network input or output. The client keeps the endpoint
// it checked and posts every request to it. Every failure of a request
// before the answer's headers are complete comes back as one text,
// Post "<url>": <cause>. A request is sent again only when a reused
// connection had died before any byte of its body was written.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnproto/records.h"

namespace vpnclient {

// The time limit over each whole request: 15 seconds. Defined in a source
// of its own so that the test build of the program can link a shorter one in
// its place; nothing the program reads at run time changes it.
std::chrono::milliseconds requestTimeLimit();

// Starts OpenSSL and curl, once per process, with the allocators of
// wiping_allocator.h, which they take only if nothing has used them before;
// false when a library failed to start. The first Client calls it, and
// nothing else in the program does, so answering --help or --version starts
// neither library.
bool startLibraries();
bool librariesStarted();

// The text of a request that failed: Post "<url>": <cause>.
std::string requestFailure(std::string_view url, std::string_view cause);

struct PostRequest {
  std::string userAgent;
  std::string contentType;
  std::string_view body;
  std::size_t bodyLimit = 0;  // the most decoded bytes of the answer's body read
};

// What became of a request once sent.
struct Posted {
  vpnproto::Status failure;      // no answer: the request failure text
  long status = 0;               // the answer's status, when there is one
  vpnproto::Status bodyFailure;  // the body could not be read to where wanted
};

class HttpClient {
 public:
  // Receives the decoded body piece by piece; answers false once it wants no
  // more. The rest of the body is then read only as far as it has already
  // arrived, so that the connection can serve the next request.
  using BodySink = std::function<bool(std::string_view)>;

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Posts to the endpoint and streams at most request.bodyLimit decoded
  // bytes of the answer's body into the sink.
  Posted post(const PostRequest& request, const BodySink& sink);

  // Closes the connections kept for reuse; the next request opens a new one.
  void closeIdleConnections();

 private:
  struct State;
  friend vpnproto::Result<std::unique_ptr<HttpClient>> makeClient(const vpnproto::Bundle&,
                                                                  std::chrono::milliseconds);
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Checks the endpoint, loads the key pair, builds the trust roots; no
// network I/O. The first failing step decides the error.
vpnproto::Result<std::unique_ptr<HttpClient>> Client(const vpnproto::Bundle& bundle);

}  // namespace vpnclient
