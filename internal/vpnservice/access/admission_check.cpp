#include "internal/vpnservice/access/admission_check.h"

#include "internal/vpnservice/access/time_text.h"
#include "internal/vpnservice/http/percent_decoding.h"

namespace vpnservice {

namespace {

// An employee number as a header value holds: visible ASCII, anything else
// (and "%" itself) percent-encoded.
std::string headerText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && c != '%') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0f];
    }
  }
  return encoded;
}

}  // namespace

std::optional<common::IpAddress> AdmissionCheck::queriedAddress(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kName = "address=";
  const std::string_view query = target.substr(question + 1);
  if (!query.starts_with(kName)) return std::nullopt;
  std::string value;
  // One parameter, one address: no other parameter, no zone, no prefix.
  if (!percentDecode(query.substr(kName.size()), value) ||
      value.find_first_of("&%/#") != std::string::npos)
    return std::nullopt;
  return common::parseIpAddress(value);
}

HttpAnswer AdmissionCheck::answer(const HttpRequest& request) const {
  const std::optional<common::IpAddress> address = queriedAddress(request.target);
  if (!address) {
    return jsonAnswer(400, R"({"admitted":false,"error":"the query must be address=IP, )"
                           R"(one IPv4 or IPv6 address"})");
  }
  const std::optional<Admission> admission = table_.find(*address);
  HttpAnswer answer;
  answer.set("Cache-Control", "no-store");
  if (!admission) {
    answer.status = 403;
    return answer;
  }
  answer.status = 204;
  answer.set("Gatepass-Emp-No", headerText(admission->empNo));
  answer.set("Gatepass-Until", utcTimeText(admission->end));
  return answer;
}

}  // namespace vpnservice
