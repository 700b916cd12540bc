/*
 * Answers each request at once, calling `done` before handle() returns, with a fixed JSON body
 * that caches are told not to store.
 */
#include "internal/vpnservice/fixed_handlers.h"

#include "internal/vpnservice/access_service.h"
#include "internal/vpnservice/reply_encoding.h"

namespace vpnservice {

namespace http = boost::beast::http;

namespace {

HttpResponse jsonResponse(http::status status, std::string body) {
  // 11 is Beast's way to write HTTP/1.1.
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.body() = std::move(body);
  return response;
}

}  // namespace

void HealthHandler::handle(HttpRequest&, const Peer&, HttpDone done) {
  // The empty braces are LogFields without action or employee number.
  done(jsonResponse(http::status::ok, R"({"status":"ok"})"), {});
}

void NotFoundHandler::handle(HttpRequest&, const Peer&, HttpDone done) {
  vpnproto::Reply reply;
  reply.Message = messages::kNotFound;
  done(jsonResponse(http::status::not_found, encodeReply(reply)), {});
}

}  // namespace vpnservice
