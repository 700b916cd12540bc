#include "internal/vpnservice/http/route.h"

namespace vpnservice {

std::variant<const Route*, Refusal> findRoute(const std::vector<Route>& routes,
                                              std::string_view method, std::string_view path) {
  bool knownPath = false;
  for (const Route& route : routes) {
    if (route.path != path) continue;
    if (route.method == method) return &route;
    knownPath = true;
  }
  return knownPath ? Refusal::kMethodNotAllowed : Refusal::kNotFound;
}

std::string allowedMethods(const std::vector<Route>& routes, std::string_view path) {
  std::string allowed;
  for (const Route& route : routes) {
    if (route.path != path) continue;
    if (!allowed.empty()) allowed += ", ";
    allowed += route.method;
  }
  return allowed;
}

}  // namespace vpnservice
