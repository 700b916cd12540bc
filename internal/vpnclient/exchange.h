// Exchange performs one exchange with the access endpoint: it posts the
// request's JSON through the client, to the endpoint the client checked,
// reads one Reply from at most the first 16384 decoded bytes of the answer
// (and reads no further once that reply is complete), removes control
// characters from the five fields that are shown, and accepts only status
// 200.
//
// What comes back on each way out:
// - the request fails before an answer (connection, TLS, time limit, a
//   refused redirect, a Version that is no valid header value): an empty
//   reply and the request failure text, Post "<url>": <cause>;
// - the answer's body yields no reply: the reply as far as it was decoded,
//   not cleaned, and "准入响应不可读 (HTTP <status>)";
// - a reply with a status other than 200: the cleaned reply and
//   "<message> (HTTP <status>)";
// - a reply with status 200: the cleaned reply and no error.
#pragma once

#include "internal/vpnclient/http_client.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnproto/records.h"

namespace vpnclient {

struct Exchanged {
  vpnproto::Reply reply;
  vpnproto::Status error;
};

inline constexpr std::size_t kReplyLimit = 16384;

// The bundle gives the Version for the User-Agent; the endpoint is the
// client's.
Exchanged Exchange(HttpClient& client, const vpnproto::Bundle& bundle,
                   const vpnproto::Request& request);

}  // namespace vpnclient
