/*
 * Checks how endpoint texts are parsed, judged and written back. Tables of texts go through
 * checkEndpoint for the access rules and through parseUrlReference for the parser's own
 * complaints, and the parsed UrlReference is then passed to the functions that build the request
 * line, the Host header, the connect name and the whole URL. Texts that the endpoint rules would
 * refuse, such as relative references, are tested on the parser directly.
 */
#include "internal/vpnclient/endpoint.h"

#include <gtest/gtest.h>

namespace vpnclient {
namespace {

struct EndpointCase {
  const char* text;
  bool accepted;
};

// The path is compared after decoding and must match exactly: acc%65ss decodes to access and
// passes, while a trailing slash or a capital A fails. A bare "?" or "#" passes because nothing
// follows it, but a bare "@" is refused although the user information is empty.
TEST(Endpoint, AppliesTheEndpointRules) {
  const EndpointCase cases[] = {
      {"https://vpn.example.com/api/vpn/access", true},
      {"HTTPS://vpn.example.com/api/vpn/access", true},
      {"https://vpn.example.com:8443/api/vpn/access", true},
      {"https://127.0.0.1/api/vpn/access", true},
      {"https://[::1]:443/api/vpn/access", true},
      {"https://vpn.example.com/api/vpn/access?", true},
      {"https://vpn.example.com/api/vpn/access#", true},
      {"https://vpn.example.com/api/vpn/acc%65ss", true},
      {"https://vpn.example.com/api/vpn%2Faccess", true},
      {"https://%C3%A9.example/api/vpn/access", true},
      {"http://vpn.example.com/api/vpn/access", false},
      {"ftp://vpn.example.com/api/vpn/access", false},
      {"https:///api/vpn/access", false},
      {"https:/api/vpn/access", false},
      {"//vpn.example.com/api/vpn/access", false},
      {"https://user@vpn.example.com/api/vpn/access", false},
      {"https://@vpn.example.com/api/vpn/access", false},
      {"https://vpn.example.com/api/vpn/access/", false},
      {"https://vpn.example.com/api/vpn/Access", false},
      {"https://vpn.example.com/api/vpn/access?x=1", false},
      {"https://vpn.example.com/api/vpn/access#top", false},
      {"https://vpn.example.com", false},
      {"https://vpn.example.com:https/api/vpn/access", false},
      {"https://vpn.example.com:-1/api/vpn/access", false},
      {"https://vpn.example.com/api/vpn/acc%6", false},
      {"https://vpn.example.com/api/vpn/acc%zzss", false},
      {"https://vpn.example.com/api/vpn/access\n", false},
      {"https://vpn.exa\x7Fmple.com/api/vpn/access", false},
      {"https://vpn example.com/api/vpn/access", false},
      {"https://[::1/api/vpn/access", false},
      {"", false},
  };
  for (const EndpointCase& c : cases) {
    const auto url = checkEndpoint(c.text);
    EXPECT_EQ(url.has_value(), c.accepted) << c.text;
    // The text is the same for a parse failure and a broken rule, so a caller cannot tell the two
    // apart.
    if (!url) {
      EXPECT_EQ(url.error().text, "invalid embedded endpoint") << c.text;
    }
  }
}

// One text combines the spellings that may differ between the views of a URL: an upper-case
// scheme, a mixed-case host, an escaped letter, an empty query and an empty fragment. Only the
// scheme is lowered; the host keeps its case in each form.
TEST(Endpoint, KeepsThePathAsWrittenForTheRequestLine) {
  const auto url = checkEndpoint("HTTPS://Vpn.Example.com:8443/api/vpn/acc%65ss?#");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path, "/api/vpn/access");
  EXPECT_EQ(requestTarget(*url), "/api/vpn/acc%65ss?");
  EXPECT_EQ(hostHeader(*url), "Vpn.Example.com:8443");
  EXPECT_EQ(hostName(*url), "Vpn.Example.com");
  EXPECT_EQ(urlText(*url), "https://Vpn.Example.com:8443/api/vpn/acc%65ss?");
}

TEST(Endpoint, NamesTheHostOfEachKind) {
  struct Case {
    const char* text;
    const char* name;
    const char* header;
    bool address;
  };
  // A colon without digits, as in "host:", is accepted but leaves no colon in the Host header.
  // IPv6 brackets stay in the header and are dropped from the name used to connect.
  const Case cases[] = {
      {"https://localhost/api/vpn/access", "localhost", "localhost", false},
      {"https://127.0.0.1:9/api/vpn/access", "127.0.0.1", "127.0.0.1:9", true},
      {"https://[::1]:9/api/vpn/access", "::1", "[::1]:9", true},
      {"https://1.2.3.example/api/vpn/access", "1.2.3.example", "1.2.3.example", false},
      {"https://host:/api/vpn/access", "host", "host", false},
      {"https://255.255.255.255/api/vpn/access", "255.255.255.255", "255.255.255.255", true},
      {"https://0.0.0.0/api/vpn/access", "0.0.0.0", "0.0.0.0", true},
      // Not IPv4 addresses: host names, which the connection step resolves.
      {"https://999.1.1.1/api/vpn/access", "999.1.1.1", "999.1.1.1", false},
      {"https://1.256.1.1/api/vpn/access", "1.256.1.1", "1.256.1.1", false},
      {"https://01.1.1.1/api/vpn/access", "01.1.1.1", "01.1.1.1", false},
      {"https://1.1.1/api/vpn/access", "1.1.1", "1.1.1", false},
  };
  for (const Case& c : cases) {
    const auto url = checkEndpoint(c.text);
    // The checks below dereference the result, so a text that was refused must end the test here.
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(hostName(*url), c.name) << c.text;
    EXPECT_EQ(hostHeader(*url), c.header) << c.text;
    EXPECT_EQ(hostIsAddress(*url), c.address) << c.text;
  }
}

// Without a scheme the parser still splits path, query and fragment. A fragment with text in it is
// written back, unlike the empty one above.
TEST(UrlReference, ParsesRelativeReferences) {
  const auto url = parseUrlReference("/elsewhere?a=b#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "");
  EXPECT_FALSE(url->hasAuthority);
  EXPECT_EQ(url->path, "/elsewhere");
  EXPECT_EQ(url->rawQuery, "a=b");
  EXPECT_EQ(urlText(*url), "/elsewhere?a=b#frag");
}

// The messages quote the offending piece as written, so "%4" at the end of the text is shown with
// its single digit. In a host even well-formed escapes such as %00 and %2e are refused, and "1a:"
// is no scheme because a scheme cannot start with a digit.
TEST(UrlReference, SaysWhyATextDoesNotParse) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"https://h/\x01", "invalid control character in URL"},
      {"https://h/a%zz", "invalid URL escape \"%zz\""},
      {"https://h/a%4", "invalid URL escape \"%4\""},
      {"https://h:8x/", "invalid port \":8x\" after host"},
      {"https://[::1]x/", "invalid port \"x\" after host"},
      {"https://[::1/", "missing ']' in host"},
      {"https://a b/", "invalid character \" \" in host name"},
      {"https://a%00b/", "invalid URL escape \"%00\""},
      {"https://a%2eb/", "invalid URL escape \"%2e\""},
      {":relative", "missing protocol scheme"},
      {"1a:b/c", "first path segment in URL cannot contain colon"},
  };
  for (const Case& c : cases) {
    const auto url = parseUrlReference(c.text);
    ASSERT_FALSE(url.has_value()) << c.text;
    EXPECT_EQ(url.error().text, c.error) << c.text;
  }
}

}  // namespace
}  // namespace vpnclient
