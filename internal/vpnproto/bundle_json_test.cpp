#include "internal/vpnproto/bundle_json.h"

#include <gtest/gtest.h>

namespace vpnproto {
namespace {

Bundle fullBundle() {
  return Bundle{.Endpoint = "https://access.example/api/vpn/access",
                .Cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
                .Key = "-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n",
                .Version = "v0.6.33",
                .ServerCA = "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n"};
}

TEST(BundleJson, AcceptsOneObjectOrNullWithWhiteSpaceAround) {
  Bundle keysInAnyCase;
  keysInAnyCase.Endpoint = "e";
  keysInAnyCase.Cert = "c";
  keysInAnyCase.Key = "k";
  keysInAnyCase.Version = "v";
  keysInAnyCase.ServerCA = "s";
  const struct {
    std::string_view json;
    Bundle bundle;
  } cases[] = {
      {"null", {}},
      {"{}", {}},
      {" \t{}\r\n", {}},
      {"null\n", {}},
      {R"({"ENDPOINT":"e","Cert":"c","\u212Aey":"k","version":"v",)"
       "\"\xC5\xBF"
       R"(erver_CA":"s","extra":{"a":[1,true]}})",
       keysInAnyCase},
      {R"({"version":"old","version":"v2","server_ca":null})", Bundle{"", "", "", "v2", ""}},
      {R"({"cert":"a\nb\ud800"})", Bundle{"", "a\nb\xEF\xBF\xBD", "", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBundleJson(c.json), c.bundle) << c.json;
}

TEST(BundleJson, RefusesAnythingElse) {
  const struct {
    std::string_view json, error;
  } cases[] = {
      {"", "no JSON value"},
      {"[]", "the JSON value must be an object or null, not an array"},
      {R"("text")", "the JSON value must be an object or null, not a string"},
      {R"({"version":1})", "\"version\" must be a string or null, not a number"},
      {R"({"Key":{}})", "\"key\" must be a string or null, not an object"},
      {"{} x", "bytes after the JSON value"},
      {"{}{}", "bytes after the JSON value"},
      {"null\f", "bytes after the JSON value"},
      {"\xEF\xBB\xBF{}", "JSON syntax error: unexpected byte 0xEF at offset 0"},
      {"{\"cert\":\"a\nb\"}", "JSON syntax error: control byte 0x0A in a string at offset 10"},
      {R"({"endpoint":"e")", "JSON value cut off"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeBundleJson(c.json), fail(std::string(c.error))) << c.json;
  }
}

TEST(BundleJson, WritesCompactJsonThatReadsBack) {
  Bundle withoutCA = fullBundle();
  withoutCA.ServerCA.clear();
  EXPECT_EQ(encodeBundle(withoutCA),
            R"({"endpoint":"https://access.example/api/vpn/access",)"
            R"("cert":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",)"
            R"("key":"-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n",)"
            R"("version":"v0.6.33"})");
  EXPECT_EQ(encodeBundle(Bundle{}), R"({"endpoint":"","cert":"","key":"","version":""})");

  for (const Bundle& bundle :
       {fullBundle(), withoutCA, Bundle{"", "", "", "<&>\t\xE2\x80\xA8", ""}}) {
    EXPECT_EQ(decodeBundleJson(encodeBundle(bundle)), bundle);
  }
}

}  // namespace
}  // namespace vpnproto
