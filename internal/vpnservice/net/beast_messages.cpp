#include "internal/vpnservice/net/beast_messages.h"

namespace vpnservice {

namespace http = boost::beast::http;

HttpRequest plainRequest(BeastRequest& request) {
  HttpRequest plain;
  plain.method = request.method_string();
  plain.target = request.target();
  plain.path = pathOf(plain.target);
  for (const auto& field : request) {
    plain.headers.emplace_back(field.name_string(), field.value());
  }
  plain.body = std::move(request.body());
  return plain;
}

BeastResponse framedResponse(HttpAnswer answer) {
  BeastResponse response(static_cast<http::status>(answer.status), 11);
  if (!answer.contentType.empty()) response.set(http::field::content_type, answer.contentType);
  for (auto& [name, value] : answer.headers) response.set(name, std::move(value));
  response.body().own = std::move(answer.body);
  response.body().shared = std::move(answer.sharedBody);
  return response;
}

}  // namespace vpnservice
