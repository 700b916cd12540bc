/*
 * Carries each request to the pool as a job that parses the body for the log's employee number,
 * has the service answer it, and hands the JSON response to done on the pool's thread.
 */
#include "internal/vpnservice/legacy_access_handler.h"

#include <boost/asio/post.hpp>

#include "internal/vpnclient/secret.h"
#include "internal/vpnproto/json_binding.h"
#include "internal/vpnproto/record_fields.h"
#include "internal/vpnservice/reply_encoding.h"

namespace vpnservice {

namespace http = boost::beast::http;

namespace {

// The employee number a login names, for the log.
std::string loginEmpNo(std::string_view body) {
  vpnproto::Request request;
  vpnproto::JsonRecordReader reader(vpnproto::jsonFields(request));
  reader.feed(body);
  const bool read = !reader.end();
  // The reader fills in the password along with the other fields, so it is wiped whether or not
  // the body could be read.
  vpnclient::wipe(request.Password);
  return read && request.Action == "login" ? request.EmpNo : std::string();
}

}  // namespace

void LegacyAccessHandler::handle(HttpRequest& request, const Peer& peer, HttpDone done) {
  // The job owns the body, address and callback, since it may run after handle() has returned.
  boost::asio::post(pool_, [this, body = std::move(request.body()), address = peer.address,
                            done = std::move(done)]() mutable {
    std::string empNo = loginEmpNo(body);
    const Answer answer = service_.handle(body, address);
    // 11 is Beast's way of writing HTTP/1.1.
    HttpResponse response(static_cast<http::status>(answer.Status), 11);
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.body() = encodeReply(answer.Reply);
    done(std::move(response), {answer.Action, std::move(empNo)});
  });
}

}  // namespace vpnservice
