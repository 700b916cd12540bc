// HttpHandler is what the HTTPS listeners hand a complete request to: the
// access API, the records page. The listener has already applied its limits
// (deadlines, header and body sizes) and decoded the body; a handler only
// reads the request and answers it once, through `done`, from any thread
// (for example after work on the hashing pool). The listener writes the
// answer, logs it and closes the connection when the answer says so.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <string>

namespace vpnservice {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Who sent the request, as the listener saw it.
struct Peer {
  std::string address;             // the source address, without port
  std::string certificateSubject;  // the client certificate's subject, when one was presented
};

// What a handler adds to the connection's log line, beside method, path and status.
struct LogFields {
  std::string action;  // "hello", "login", "signin", …
  std::string empNo;   // the employee number a login or sign-in named; never a password
};

using HttpDone = std::function<void(HttpResponse response, LogFields log)>;

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // The request's body may hold a password: the handler wipes what it keeps.
  virtual void handle(HttpRequest& request, const Peer& peer, HttpDone done) = 0;
};

}  // namespace vpnservice
