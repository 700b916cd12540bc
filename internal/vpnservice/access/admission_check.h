// AdmissionCheck answers a gateway's question "is this address admitted?":
// GET /admission?address=A on the internal listener (with /healthz and
// /metrics), asked by an enforcement point before it lets a request
// through, such as nginx's auth_request (dist/nginx/). It answers from the
// instance's AdmissionTable alone, on the network thread, never with a
// store call:
//
//   204  the address is admitted: Gatepass-Emp-No names the employee (bytes
//        outside visible ASCII, and "%", percent-encoded) and Gatepass-Until
//        the end, in UTC ("2027-01-15T08:00:00Z");
//   403  it is not, or no longer;
//   400  the query is not exactly address=<one IPv4 or IPv6 address>, the
//        address exact (no zone, no prefix) and percent-decoded; a JSON
//        body says so.
//
// The first two have no body: nginx keeps its connection to the check
// open only after an answer without one, since it never reads the body of
// an auth_request's answer. An IPv4 address mapped into IPv6
// (::ffff:192.0.2.7) is that IPv4 address. Answers are never cached
// (Cache-Control: no-store).
#pragma once

#include <optional>
#include <string_view>

#include "internal/common/ip_address.h"
#include "internal/vpnservice/access/admission_table.h"
#include "internal/vpnservice/http/http_message.h"

namespace vpnservice {

class AdmissionCheck {
 public:
  explicit AdmissionCheck(const AdmissionTable& table) : table_(table) {}

  HttpAnswer answer(const HttpRequest& request) const;

  // The address a request target asks about, or none when its query is
  // not exactly one well-formed address.
  static std::optional<common::IpAddress> queriedAddress(std::string_view target);

 private:
  const AdmissionTable& table_;
};

}  // namespace vpnservice
