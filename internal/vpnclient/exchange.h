// Exchange performs one exchange with the access endpoint: it posts the
// request's JSON through the client, reads one Reply from at most the first
// 16384 decoded bytes of the answer (and stops reading as soon as that reply
// is complete), removes control characters from the five fields that are
// shown, and accepts only status 200. Every failure is one error text; the
// reply that comes with it is the one the failure table of each way out
// names (empty before an answer, as decoded when unreadable, cleaned after).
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

Exchanged Exchange(HttpClient& client, const vpnproto::Bundle& bundle,
                   const vpnproto::Request& request);

}  // namespace vpnclient
