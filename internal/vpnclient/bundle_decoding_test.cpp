#include "internal/vpnclient/bundle_decoding.h"

#include <gtest/gtest.h>

#include "internal/vpnproto/base64.h"

namespace vpnclient {
namespace {

using vpnproto::Bundle;
using vpnproto::encodeBase64;

const std::string kJson =
    R"({"endpoint":"https://access.example/api/vpn/access","cert":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",)"
    R"("key":"-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n","version":"v0.6.33"})";
const Bundle kBundle{"https://access.example/api/vpn/access",
                     "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
                     "-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n", "v0.6.33",
                     ""};

std::string wrap(const std::string& text, std::size_t width, const std::string& lineEnd) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += width) out += text.substr(i, width) + lineEnd;
  return out;
}

TEST(BundleDecoding, DecodesTheBase64OfTheJsonForm) {
  EXPECT_EQ(decodeBundle(encodeBase64(kJson)), kBundle);
}

TEST(BundleDecoding, AcceptsTextWrappedIntoLines) {
  EXPECT_EQ(decodeBundle(wrap(encodeBase64(kJson), 76, "\n")), kBundle);
  EXPECT_EQ(decodeBundle(wrap(encodeBase64(kJson), 76, "\r\n")), kBundle);
}

TEST(BundleDecoding, RefusesDamagedBase64) {
  const std::string text = encodeBase64(kJson);
  // Three "~" and three "?" encode as "fn5+" and "Pz8/".
  const std::string withBothSigns = encodeBase64(R"({"version":"~~~???"})");
  ASSERT_NE(decodeBundle(withBothSigns), std::nullopt);
  std::string urlSafe = withBothSigns;
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  ASSERT_NE(urlSafe, withBothSigns);
  std::string unpadded = text;
  while (unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded, text) << "the sample must end with pads";
  for (const std::string& bad : {text.substr(0, 40) + " " + text.substr(40),
                                 text.substr(0, 40) + "\t" + text.substr(40), unpadded, urlSafe}) {
    EXPECT_EQ(decodeBundle(bad), std::nullopt) << bad;
  }
}

TEST(BundleDecoding, AcceptsNullAndEmptyObjectAsAnEmptyBundle) {
  EXPECT_EQ(decodeBundle(encodeBase64("null")), Bundle{});
  EXPECT_EQ(decodeBundle(encodeBase64("{}")), Bundle{});
}

TEST(BundleDecoding, RefusesAnEmptyTextAndOtherJsonValues) {
  for (std::string json : {"", "[]", R"("text")", "1", "true", R"({"version":1})",
                           R"({"version":"a"}x)", R"({"version":"a"}{})", "\xEF\xBB\xBF{}"}) {
    EXPECT_EQ(decodeBundle(encodeBase64(json)), std::nullopt) << json;
  }
  EXPECT_EQ(decodeBundle(""), std::nullopt);
  EXPECT_EQ(decodeBundle("\r\n"), std::nullopt);
}

TEST(BundleDecoding, MatchesKeysWithoutRegardToCaseAndIgnoresOthers) {
  const auto bundle = decodeBundle(encodeBase64(
      R"({"Endpoint":"e","CERT":"c","kEy":"k","Version":"v","Server_CA":"s","extra":[1,{}]})"
      "\n"));
  EXPECT_EQ(bundle, (Bundle{"e", "c", "k", "v", "s"}));
}

TEST(BundleDecoding, LeavesServerCaEmptyWhenNullEmptyOrMissing) {
  for (std::string json : {R"({"version":"v","server_ca":null})",
                           R"({"version":"v","server_ca":""})", R"({"version":"v"})"}) {
    EXPECT_EQ(decodeBundle(encodeBase64(json)), (Bundle{"", "", "", "v", ""})) << json;
  }
}

}  // namespace
}  // namespace vpnclient
