// What the listeners hand a complete request to, and what a handler answers,
// in the listener's own plain terms: no handler sees a socket or the HTTP
// library. The listener has already applied its limits (deadlines, header
// and body sizes), decoded a gzip body and routed the request by method and
// path; a handler reads the request and answers once, through `done`, from
// any thread (for example after work on the hashing pool). The listener
// frames the answer (status line, length, keep-alive), writes it, logs it
// and closes the connection when it must.
#pragma once

#include <functional>
#include <string>

#include "internal/vpnservice/http/http_message.h"

namespace vpnservice {

// Who sent the request, as the listener saw it.
struct Peer {
  std::string address;             // the source address, without port
  std::string certificateSubject;  // the client certificate's subject, when one was presented
};

// What a handler adds to the connection's log line, beside method, path and
// status; the metrics count requests by action and logins by outcome.
struct LogFields {
  LogFields(std::string actionIn = {}, std::string empNoIn = {})
      : action(std::move(actionIn)), empNo(std::move(empNoIn)) {}
  std::string action;   // "hello", "login", "signin", …
  std::string empNo;    // the employee number a login or sign-in named; never a password
  std::string outcome;  // a login's: "admitted", "refused", "throttled", …
  std::string error;    // why the service failed the request (a store's error); never a password
};

using HttpDone = std::function<void(HttpAnswer answer, LogFields log)>;
using HttpHandler = std::function<void(HttpRequest& request, const Peer& peer, HttpDone done)>;

}  // namespace vpnservice
