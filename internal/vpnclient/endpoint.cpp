/*
 * Splits a URL reference into parts, gives those parts back in the forms a request needs, and
 * decides whether an endpoint is acceptable. parseUrlReference cuts off the fragment, the query,
 * the scheme and the authority in that order, and what remains is the path. Apart from the scheme,
 * which is lowercased, the parts stay as written; only path and the result of hostName are
 * percent-decoded. Decoding relies on the escapes having been checked, so hostName needs a
 * UrlReference that came from the parser. checkEndpoint puts the endpoint's own rules on top of
 * the parsing.
 */
#include "internal/vpnclient/endpoint.h"

#include <algorithm>
#include <cctype>

#include "internal/common/quoted_text.h"
#include "internal/vpnproto/ascii.h"

namespace vpnclient {
namespace {

using vpnproto::fail;
using vpnproto::hexValue;
using vpnproto::isHexDigit;
using vpnproto::Result;
using vpnproto::Status;

bool isAlpha(char c) { return vpnproto::isAsciiAlpha(c); }
bool isDigit(char c) { return vpnproto::isAsciiDigit(c); }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every "%" must begin an escape of two hex digits.
Status checkEscapes(std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') continue;
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 is already past its end.
    // substr clips, so the message then shows just "%4".
    if (i + 2 >= part.size() || !isHexDigit(part[i + 1]) || !isHexDigit(part[i + 2])) {
      return vpnproto::Error{"invalid URL escape " + common::quotedText(part.substr(i, 3))};
    }
    i += 2;
  }
  return std::nullopt;
}

// Reads the two characters after each "%" without looking, so the text must have passed
// checkEscapes. "%2F" gives 2 * 16 + 15 = 47, a slash.
std::string percentDecode(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '%') {
      out += static_cast<char>(hexValue(part[i + 1]) * 16 + hexValue(part[i + 2]));
      i += 2;
    } else {
      out += part[i];
    }
  }
  return out;
}

// The scheme, when the text starts with one and its colon.
std::string_view schemeOf(std::string_view text) {
  // An empty result means no scheme. "a/b:c" has none, because the slash ends the search before
  // the colon is reached.
  if (text.empty() || !isAlpha(text.front())) return {};
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

Status invalidHostCharacter(char c) {
  return vpnproto::Error{"invalid character " + common::quotedText(std::string_view(&c, 1)) +
                         " in host name"};
}

// Splits the host from the port. rest keeps its leading colon, which tells "host:", with an empty
// port, from "host", with none.
Status parseHost(std::string_view hostPort, UrlReference& url) {
  std::string_view host = hostPort;
  std::string_view rest;
  if (hostPort.starts_with('[')) {
    const std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return vpnproto::Error{"missing ']' in host"};
    // The brackets stay in url.host and keep the address's colons apart from the port's:
    // "[::1]:8443" gives "[::1]" and ":8443".
    host = hostPort.substr(0, close + 1);
    rest = hostPort.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      return vpnproto::Error{"invalid port " + common::quotedText(rest) + " after host"};
    }
    // Checks the characters and not the form of the address. A zone such as "%eth0" is refused at
    // its "%".
    for (char c : host.substr(1, host.size() - 2)) {
      if (!isHexDigit(c) && c != ':' && c != '.') return invalidHostCharacter(c);
    }
  } else {
    // The last colon begins the port. In "a:b:1" the host is "a:b", and its own colon is refused
    // as a host character below.
    const std::size_t colon = hostPort.rfind(':');
    if (colon != std::string_view::npos) {
      host = hostPort.substr(0, colon);
      rest = hostPort.substr(colon);
    }
    for (char c : host) {
      if (!isUnreserved(c) && !isSubDelim(c) && c != '%') return invalidHostCharacter(c);
    }
    if (Status bad = checkEscapes(host)) return bad;
    // An escape in a host name stands for a byte of a name beyond ASCII;
    // one that hides an ASCII character, a NUL or a dot say, is refused.
    for (std::size_t i = host.find('%'); i != std::string_view::npos; i = host.find('%', i + 3)) {
      // The first digit is the upper half of the byte, so below 8 means ASCII: "%2e" is refused
      // and "%c3" passes. "%25", the percent sign itself, is the one exception.
      if (hexValue(host[i + 1]) < 8 && host.substr(i, 3) != "%25") {
        return vpnproto::Error{"invalid URL escape " + common::quotedText(host.substr(i, 3))};
      }
    }
  }
  if (!rest.empty()) {
    const std::string_view digits = rest.substr(1);
    // all_of also holds for no digits, so "host:" is accepted, with hasPort set and an empty port.
    if (!std::all_of(digits.begin(), digits.end(), isDigit)) {
      return vpnproto::Error{"invalid port " + common::quotedText(rest) + " after host"};
    }
    url.hasPort = true;
    url.port = digits;
  }
  url.host = host;
  return std::nullopt;
}

Status parseAuthority(std::string_view authority, UrlReference& url) {
  // The last "@" ends the user information. An earlier one falls inside it and is refused there,
  // so "a@b@host" cannot be read in two ways.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    url.hasUserInfo = true;
    url.userInfo = authority.substr(0, at);
    for (char c : url.userInfo) {
      if (!isUnreserved(c) && !isSubDelim(c) && c != '%' && c != ':') {
        return vpnproto::Error{"invalid userinfo"};
      }
    }
    if (Status bad = checkEscapes(url.userInfo)) return bad;
    authority.remove_prefix(at + 1);
  }
  return parseHost(authority, url);
}

}  // namespace

Result<UrlReference> parseUrlReference(std::string_view text) {
  // Unsigned, because a UTF-8 byte from 0x80 up could be negative as a plain char and pass for a
  // control character.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return fail("invalid control character in URL");
  }
  UrlReference url;
  std::string_view rest = text;

  // The fragment goes first, since a "?" behind the "#" belongs to it: "a#b?c" has the fragment
  // "b?c" and no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.hasFragment = true;
    url.rawFragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (Status bad = checkEscapes(url.rawFragment)) return std::unexpected(*bad);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.hasQuery = true;
    url.rawQuery = rest.substr(question + 1);
    rest = rest.substr(0, question);
    if (Status bad = checkEscapes(url.rawQuery)) return std::unexpected(*bad);
  }

  if (rest.starts_with(':')) return fail("missing protocol scheme");
  if (const std::string_view scheme = schemeOf(rest); !scheme.empty()) {
    url.scheme = scheme;
    std::ranges::transform(url.scheme, url.scheme.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    rest.remove_prefix(scheme.size() + 1);
  } else if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
    // Such a colon could be taken for the end of a scheme. "1a:b" is refused, while "./1a:b"
    // passes because its colon follows a slash.
    return fail("first path segment in URL cannot contain colon");
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    url.hasAuthority = true;
    // Without a slash the position is npos, so substr takes all that is left as the authority and
    // the path becomes empty.
    if (Status bad = parseAuthority(rest.substr(0, slash), url)) return std::unexpected(*bad);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Must come before percentDecode, which would read past the end of a cut-off escape.
  if (Status bad = checkEscapes(rest)) return std::unexpected(*bad);
  url.rawPath = rest;
  url.path = percentDecode(rest);
  return url;
}

// Works from the parts as written, so nothing is encoded anew. An empty query keeps its "?", but
// an empty fragment loses its "#": "/p?#" comes back as "/p?".
std::string urlText(const UrlReference& url) {
  std::string out;
  if (!url.scheme.empty()) out += url.scheme + ":";
  if (url.hasAuthority) {
    out += "//";
    if (url.hasUserInfo) out += url.userInfo + "@";
    out += url.host;
    if (url.hasPort) out += ":" + url.port;
  }
  out += url.rawPath;
  if (url.hasQuery) out += "?" + url.rawQuery;
  if (!url.rawFragment.empty()) out += "#" + url.rawFragment;
  return out;
}

// Gives the host without brackets and escapes: "[::1]" becomes "::1", and "%c3%a9" becomes the two
// bytes C3 A9.
std::string hostName(const UrlReference& url) {
  std::string_view host = url.host;
  if (host.starts_with('[') && host.ends_with(']'))
    return std::string(host.substr(1, host.size() - 2));
  return percentDecode(host);
}

bool hostIsAddress(const UrlReference& url) {
  if (url.host.starts_with('[')) return true;
  // Dotted IPv4: four decimal numbers from 0 to 255 without leading zeros.
  // Anything else, 999.1.1.1 say, is a host name.
  std::string_view rest = url.host;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!rest.starts_with('.')) return false;
      rest.remove_prefix(1);
    }
    std::size_t digits = 0;
    int value = 0;
    // Four digits are enough to decide: they make either a value above 255 or a leading zero.
    // Stopping there keeps a long run of digits from overflowing value.
    while (digits < rest.size() && digits < 4 && isDigit(rest[digits])) {
      value = value * 10 + (rest[digits] - '0');
      ++digits;
    }
    // A lone "0" passes, "01" does not.
    if (digits == 0 || value > 255 || (digits > 1 && rest.front() == '0')) return false;
    rest.remove_prefix(digits);
  }
  // Anything behind the fourth number, as in "1.2.3.4.5", makes it a name.
  return rest.empty();
}

// An empty port is left out together with its colon, so "host:" gives "host".
std::string hostHeader(const UrlReference& url) {
  if (url.hasPort && !url.port.empty()) return url.host + ":" + url.port;
  return url.host;
}

// A request line cannot have an empty path, so "/" takes its place. The path keeps its escapes,
// and the fragment is not sent.
std::string requestTarget(const UrlReference& url) {
  std::string target = url.rawPath.empty() ? "/" : url.rawPath;
  if (url.hasQuery) target += "?" + url.rawQuery;
  return target;
}

// The first rule broken gives the reason. The path is compared in its decoded form, so an escaped
// spelling of kAccessPath is accepted as well, and requestTarget then sends it as written.
Result<UrlReference> checkEndpointWithReason(std::string_view text) {
  Result<UrlReference> url = parseUrlReference(text);
  if (!url) return url;
  if (url->scheme != "https") {
    return fail("the scheme is " + common::quotedText(url->scheme) + ", not \"https\"");
  }
  if (url->host.empty()) return fail("no host");
  if (url->hasUserInfo) return fail("user information before the host");
  if (url->path != kAccessPath) {
    return fail("the path is " + common::quotedText(url->path) + ", not " +
                common::quotedText(kAccessPath));
  }
  // Looks at the text and not at hasQuery, so a bare "?" at the end passes; the same holds for a
  // bare "#".
  if (!url->rawQuery.empty()) return fail("a query after the path");
  if (!url->rawFragment.empty()) return fail("a fragment after the path");
  return url;
}

// Every reason is replaced by one fixed message. A caller that needs to know which rule was broken
// uses checkEndpointWithReason.
Result<UrlReference> checkEndpoint(std::string_view text) {
  Result<UrlReference> url = checkEndpointWithReason(text);
  if (!url) return fail("invalid embedded endpoint");
  return url;
}

}  // namespace vpnclient
