// UrlReference is a URL or relative reference split by the syntax of
// RFC 3986. Parsing lowers the scheme, percent-decodes the path and keeps
// every part as written besides, so that a request can carry the path exactly
// as the text escapes it. A text holding a control character, a malformed
// percent escape, a port that is not all digits or a host of characters that
// no host may hold does not parse.
//
// checkEndpoint holds the rules that the built-in access endpoint must meet:
// an "https" URL with a host, no user information, the path /api/vpn/access
// and neither query nor fragment.
#pragma once

#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"

namespace vpnclient {

struct UrlReference {
  std::string scheme;         // lowered; empty for a relative reference
  bool hasAuthority = false;  // "//" was written
  bool hasUserInfo = false;   // "@" was written in the authority
  std::string userInfo;
  std::string host;       // as written, brackets of an IP literal included
  bool hasPort = false;   // ":" was written after the host
  std::string port;       // digits only, possibly none
  std::string rawPath;    // as written
  std::string path;       // percent-decoded
  bool hasQuery = false;  // "?" was written
  std::string rawQuery;
  bool hasFragment = false;  // "#" was written
  std::string rawFragment;
};

// Parses a URL or relative reference. The error text says what is wrong.
vpnproto::Result<UrlReference> parseUrlReference(std::string_view text);

// The reference written back: as parsed, with the scheme lowered and an
// empty fragment left out. A lone "?" stays.
std::string urlText(const UrlReference& url);

// The host without brackets and port, as used to connect, for the server
// name indication and to check the server's certificate.
std::string hostName(const UrlReference& url);

// True when the host is an IPv6 address literal in brackets or a dotted IPv4
// address (four decimal numbers from 0 to 255, no leading zeros). Any other
// host, such as 999.1.1.1, is a host name.
bool hostIsAddress(const UrlReference& url);

// The value of the Host header: the host and, when one is written, the port.
std::string hostHeader(const UrlReference& url);

// The request target of the request line: the path as written and a "?" with
// the query when one was written; never the fragment.
std::string requestTarget(const UrlReference& url);

inline constexpr std::string_view kAccessPath = "/api/vpn/access";

// Parses the built-in endpoint and applies its rules; every failure is
// "invalid embedded endpoint".
vpnproto::Result<UrlReference> checkEndpoint(std::string_view text);

// The same parsing and rules, with an error that says why: the URL parser's
// complaint or the rule that the text breaks. For the tools that check an
// endpoint before it is built in; the client itself tells no reason.
vpnproto::Result<UrlReference> checkEndpointWithReason(std::string_view text);

}  // namespace vpnclient
