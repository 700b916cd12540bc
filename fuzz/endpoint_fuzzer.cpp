// The endpoint parser and its rules. A parsed reference written back parses
// again to the same reference; a text with a control character never parses.
// checkEndpoint accepts exactly the parsed references that meet the endpoint
// rules, refuses everything else with one text, and an accepted endpoint is
// written back as the text itself with the scheme lowered (a lone "#"
// dropped), with a request target and Host header that cannot smuggle
// anything into the request line or header.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "internal/vpnclient/endpoint.h"

namespace {

using vpnclient::UrlReference;

bool sameReference(const UrlReference& a, const UrlReference& b) {
  return a.scheme == b.scheme && a.hasAuthority == b.hasAuthority &&
         a.hasUserInfo == b.hasUserInfo && a.userInfo == b.userInfo && a.host == b.host &&
         a.hasPort == b.hasPort && a.port == b.port && a.rawPath == b.rawPath && a.path == b.path &&
         a.hasQuery == b.hasQuery && a.rawQuery == b.rawQuery && a.rawFragment == b.rawFragment;
}

bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

bool meetsRules(const UrlReference& url) {
  return url.scheme == "https" && !url.host.empty() && !url.hasUserInfo &&
         url.path == vpnclient::kAccessPath && url.rawQuery.empty() && url.rawFragment.empty();
}

// The text as an accepted endpoint is written back: the scheme lowered, a
// lone "#" at the end left out.
std::string writtenBack(std::string_view text) {
  std::string out(text);
  const std::size_t colon = out.find(':');
  std::transform(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(colon), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (out.ends_with('#')) out.pop_back();
  return out;
}

void checkAccepted(const UrlReference& url, std::string_view text) {
  fuzz::fuzzCheck(vpnclient::urlText(url) == writtenBack(text),
                  "an accepted endpoint is not written back as its text", text);
  const std::string target = vpnclient::requestTarget(url);
  fuzz::fuzzCheck(target == url.rawPath + (url.hasQuery ? "?" : ""),
                  "the request target is not the path as written", text);
  const std::string host = vpnclient::hostHeader(url);
  fuzz::fuzzCheck(host.find_first_of("/?#@ ") == std::string::npos && !hasControl(host),
                  "the Host header holds a character that ends a host", text);
  fuzz::fuzzCheck(target.find_first_of("# ") == std::string::npos && !hasControl(target),
                  "the request target holds a character that ends a target", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const vpnproto::Result<UrlReference> url = vpnclient::parseUrlReference(text);
  if (hasControl(text)) fuzz::fuzzCheck(!url, "a text with a control character parsed", text);
  if (url) {
    const std::string again = vpnclient::urlText(*url);
    const vpnproto::Result<UrlReference> reparsed = vpnclient::parseUrlReference(again);
    fuzz::fuzzCheck(reparsed.has_value(), "a reference written back does not parse", again);
    fuzz::fuzzCheck(sameReference(*reparsed, *url), "a reference written back parses differently",
                    text);
    fuzz::fuzzCheck(vpnclient::urlText(*reparsed) == again, "writing back is not stable", text);
    vpnclient::hostName(*url);
    vpnclient::hostIsAddress(*url);
  }

  const vpnproto::Result<UrlReference> endpoint = vpnclient::checkEndpoint(text);
  const bool acceptable = url && meetsRules(*url);
  fuzz::fuzzCheck(endpoint.has_value() == acceptable, "checkEndpoint disagrees with the rules",
                  text);
  if (!endpoint) {
    fuzz::fuzzCheck(endpoint.error().text == "invalid embedded endpoint",
                    "checkEndpoint fails with another text", endpoint.error().text);
    return 0;
  }
  fuzz::fuzzCheck(sameReference(*endpoint, *url), "checkEndpoint changed the reference", text);
  checkAccepted(*endpoint, text);
  return 0;
}
