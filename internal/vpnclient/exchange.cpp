/*
 * Sends one request through the client and turns the answer into a reply and an optional error.
 * Body bytes flow from the client's sink into a ReplyDecoder, which also tells the client when to
 * stop. A failed request is reported first, then an undecodable body, then a status other than
 * 200; only a reply that decoded is cleaned.
 */
#include "internal/vpnclient/exchange.h"

#include "internal/common/secret.h"
#include "internal/common/terminal_text.h"
#include "internal/vpnproto/reply_decoder.h"
#include "internal/vpnproto/request_encoding.h"

namespace vpnclient {
namespace {

using vpnproto::Error;
using vpnproto::Reply;

// Challenge is left as received: the login sends it back, so it must not be altered.
Reply cleaned(Reply reply) {
  for (std::string* field :
       {&reply.Message, &reply.Name, &reply.Department, &reply.IP, &reply.EmpNo}) {
    *field = common::terminalText(*field);
  }
  return reply;
}

std::string withStatus(std::string_view text, long status) {
  return std::string(text) + " (HTTP " + std::to_string(status) + ")";
}

Exchanged post(HttpClient& client, const vpnproto::Bundle& bundle, std::string_view body) {
  vpnproto::ReplyDecoder decoder;
  const HttpClient::BodySink sink = [&](std::string_view bytes) {
    decoder.feed(bytes);
    return !decoder.finished();
  };
  const PostRequest post{"Corvane-gatepass/" + bundle.Version, "application/json", body,
                         kReplyLimit};
  const Posted posted = client.post(post, sink);
  if (posted.failure) return {Reply{}, posted.failure};

  // A body that broke off before the reply was complete is as unreadable as
  // one that holds no reply.
  const bool unreadable = posted.bodyFailure && !decoder.finished();
  const vpnproto::Status decoded = decoder.end();
  if (unreadable || decoded) {
    return {decoder.reply(), Error{withStatus("准入响应不可读", posted.status)}};
  }
  Reply reply = cleaned(decoder.reply());
  if (posted.status == 200) return {std::move(reply), std::nullopt};
  // Built before the return moves the reply away, because it reads reply.Message.
  Error refusal{withStatus(reply.Message, posted.status)};
  return {std::move(reply), std::move(refusal)};
}

}  // namespace

Exchanged Exchange(HttpClient& client, const vpnproto::Bundle& bundle,
                   const vpnproto::Request& request) {
  // The body may carry the password: it is wiped once sent.
  std::string body = vpnproto::encodeRequest(request);
  Exchanged exchanged = post(client, bundle, body);
  common::wipe(body);
  return exchanged;
}

}  // namespace vpnclient
