// The request a handler reads and the answer it gives, in the listener's
// plain terms. An HttpAnswer is a status, the body with its type, and any
// further header fields; the listener adds the framing (status line,
// Content-Length, Connection).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vpnservice {

struct HttpRequest {
  std::string method;                                        // "GET", "POST", …
  std::string target;                                        // as sent, query included
  std::string path;                                          // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;  // may hold a password: whoever keeps it wipes it

  // The value of the first field of that name (names compare in any case),
  // or empty.
  std::string_view header(std::string_view name) const;
  // Whether a field of that name was sent at all.
  bool has(std::string_view name) const;
  // Every value of fields of that name, in the order sent.
  std::vector<std::string_view> all(std::string_view name) const;
};

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";

struct HttpAnswer {
  int status = 200;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  // The body: a text of its own, or one shared with other answers (such as
  // a summary many readers ask for), which is then never copied.
  std::string body;
  std::shared_ptr<const std::string> sharedBody;

  std::string_view bodyText() const { return sharedBody ? *sharedBody : body; }
  // Sets a field, replacing one of the same name.
  HttpAnswer& set(std::string_view name, std::string value);
  // The value of a field set, or empty.
  std::string_view header(std::string_view name) const;
};

// The one form of a JSON answer: its type with the charset, never cached.
HttpAnswer jsonAnswer(int status, std::string json);
HttpAnswer jsonAnswer(int status, std::shared_ptr<const std::string> json);

// Why the listener refuses a request before any handler sees it. The texts
// are the application's, not the listener's: each listener is given the
// words of its refusals with its routes.
enum class Refusal {
  kBadRequest,        // 400: not HTTP the parser accepts, or a body that does not decode
  kNotFound,          // 404: no route has the path
  kMethodNotAllowed,  // 405: a route has the path, but not the method (the listener adds Allow)
  kTooLarge,          // 413: the body is over its bound
  kUnsupportedType,   // 415: a content coding other than gzip or identity
  kHeadersTooLarge,   // 431: header bytes or fields over their bounds
};

int statusOf(Refusal refusal);

}  // namespace vpnservice
