// A Route is where a listener sends a request: one method on one path
// (without query). A listener's routes are its whole table; what no route
// takes is refused, 404 when no route has the path and 405, with the
// methods the path has, when one has it with another method.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/vpnservice/http/http_handler.h"

namespace vpnservice {

struct Route {
  std::string method;  // "GET", "POST"
  std::string path;
  HttpHandler handler;
  // When not zero: a request the handler has not answered by then is
  // answered `late()` instead, closing the connection, and the handler's own
  // answer is dropped when it comes.
  std::chrono::milliseconds deadline{0};
  std::function<HttpAnswer()> late{};
  // Whether each request writes a line to the log; counted in the metrics
  // either way. A gateway's check, asked for every request it passes, is not.
  bool logged = true;
};

// The route that takes the request, or why none does.
std::variant<const Route*, Refusal> findRoute(const std::vector<Route>& routes,
                                              std::string_view method, std::string_view path);

// The methods the routes take on the path, for Allow: "GET, POST".
std::string allowedMethods(const std::vector<Route>& routes, std::string_view path);

}  // namespace vpnservice
