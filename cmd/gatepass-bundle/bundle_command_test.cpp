#include "cmd/gatepass-bundle/bundle_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "cmd/gatepass-bundle/file_bytes.h"
#include "internal/vpnclient/bundle_decoding.h"
#include "internal/vpnclient/key_pair.h"
#include "internal/vpnproto/base64.h"
#include "internal/vpnproto/json_writer.h"
#include "tests/support/test_pki.h"

namespace gatepasstools {
namespace {

using testsupport::authority;

using testsupport::KeyForm;
using testsupport::KeyKind;

constexpr std::string_view kEndpoint = "https://127.0.0.1:8443/api/vpn/access";

TEST(BundleText, DecodesInTheClientToTheSameTextsForEveryKeyKind) {
  const std::pair<KeyKind, KeyForm> kinds[] = {
      {KeyKind::Ecdsa, KeyForm::Pkcs8},   {KeyKind::Ecdsa, KeyForm::Traditional},
      {KeyKind::Rsa, KeyForm::Pkcs8},     {KeyKind::Rsa, KeyForm::Traditional},
      {KeyKind::Ed25519, KeyForm::Pkcs8},
  };
  for (const auto& [kind, form] : kinds) {
    const testsupport::Credential client = authority().client(kind, form);
    for (const std::string& serverCA : {std::string(), authority().certPem()}) {
      const vpnproto::Bundle bundle{std::string(kEndpoint), client.certPem, client.keyPem,
                                    "v0.6.33", serverCA};
      vpnproto::Result<std::string> text = makeBundleText(bundle);
      ASSERT_TRUE(text.has_value()) << text.error().text;
      EXPECT_EQ(vpnclient::decodeBundle(*text), bundle);

      std::string json = "{";
      for (const auto& [key, value] :
           {std::pair{"endpoint", &bundle.Endpoint}, std::pair{"cert", &bundle.Cert},
            std::pair{"key", &bundle.Key}, std::pair{"version", &bundle.Version},
            std::pair{"server_ca", &bundle.ServerCA}}) {
        if (value->empty()) continue;
        if (json.size() > 1) json += ',';
        json += "\"" + std::string(key) + "\":";
        vpnproto::appendJsonString(json, *value);
      }
      json += "}";
      EXPECT_EQ(vpnproto::decodeBase64(*text), json);
      EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos);
    }
  }
}

TEST(BundleText, RefusesWhatTheClientWouldReject) {
  const testsupport::Credential client = authority().client(KeyKind::Ecdsa);
  const std::string otherKey = testsupport::newKeyPem(KeyKind::Ecdsa);
  const std::string mismatch = vpnclient::loadKeyPair(client.certPem, otherKey).error().text;
  struct Case {
    vpnproto::Bundle bundle;
    std::string error;
  };
  const Case cases[] = {
      {{"http://127.0.0.1/api/vpn/access", client.certPem, client.keyPem, "v1", ""},
       "invalid embedded endpoint"},
      {{"https://127.0.0.1/api/vpn/access/", client.certPem, client.keyPem, "v1", ""},
       "invalid embedded endpoint"},
      {{std::string(kEndpoint), client.certPem, otherKey, "v1", ""}, mismatch},
      {{std::string(kEndpoint), client.certPem, client.keyPem, "v1", client.keyPem},
       "invalid server CA"},
      {{std::string(kEndpoint), client.certPem, client.keyPem, "v1\n", ""},
       "the version holds a control character or is not UTF-8"},
  };
  for (const Case& c : cases) {
    vpnproto::Result<std::string> text = makeBundleText(c.bundle);
    ASSERT_FALSE(text.has_value()) << c.error;
    EXPECT_EQ(text.error().text, c.error);
  }
}

class BundleCommand : public ::testing::Test {
 protected:
  BundleCommand()
      : dir_(std::filesystem::temp_directory_path() /
             ("bundle-" + std::to_string(std::random_device()()))) {
    std::filesystem::create_directory(dir_);
    const testsupport::Credential client = authority().client(KeyKind::Ecdsa);
    write("client.pem", client.certPem);
    write("client.key", client.keyPem);
    write("ca.pem", authority().certPem());
    write("not-a-ca.pem", client.keyPem);
  }
  ~BundleCommand() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> args(const std::string& caFile) const {
    return {"--endpoint",  std::string(kEndpoint),
            "--cert",      path("client.pem"),
            "--key",       path("client.key"),
            "--version",   "v1.2.3",
            "--server-ca", path(caFile)};
  }

  int run(const std::vector<std::string>& arguments) { return BundleMain(arguments, out, err); }

  std::filesystem::path dir_;
  vpnclient::MemoryOutput out;
  vpnclient::MemoryOutput err;
};

TEST_F(BundleCommand, WritesTheTextOfTheFilesOnOneLine) {
  ASSERT_EQ(run(args("ca.pem")), 0) << err.text();
  EXPECT_EQ(err.text(), "");
  const std::optional<vpnproto::Bundle> bundle = vpnclient::decodeBundle(out.text());
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->ServerCA, authority().certPem());
  EXPECT_EQ(bundle->Version, "v1.2.3");
  EXPECT_EQ(out.text(), *makeBundleText(*bundle) + "\n");
}

TEST_F(BundleCommand, SaysInOneLineWhyItRefuses) {
  EXPECT_EQ(run(args("not-a-ca.pem")), 1);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "gatepass-bundle: refused: invalid server CA\n");
}

TEST_F(BundleCommand, ReportsFilesAndOptionsItCannotUse) {
  EXPECT_EQ(run(args("missing.pem")), 1);
  EXPECT_EQ(err.text(), "gatepass-bundle: cannot read " + path("missing.pem") + "\n");

  vpnclient::MemoryOutput usageErr;
  EXPECT_EQ(BundleMain({"--endpoint", std::string(kEndpoint)}, out, usageErr), 2);
  EXPECT_EQ(usageErr.text(),
            "gatepass-bundle: missing option --cert\nTry gatepass-bundle --help.\n");
  EXPECT_EQ(out.text(), "");
}

std::string fileBytes(const std::string& path) { return readFileBytes(path).value_or(""); }

TEST(BundleExtract, PrintsTheTextTheBuiltProgramCarries) {
  vpnclient::MemoryOutput out, err;
  EXPECT_EQ(BundleMain({"extract", GATEPASS_PROGRAM}, out, err), 0);
  EXPECT_EQ(err.text(), "");
  const std::string bundleFile = fileBytes(GATEPASS_BUNDLE_FILE_NAMED_IN);
  EXPECT_EQ(out.text(), bundleFile.empty() ? "" : fileBytes(bundleFile));
}

TEST(BundleExtract, RefusesAProgramWithoutBundleMarkers) {
  vpnclient::MemoryOutput out, err;
  EXPECT_EQ(BundleMain({"extract", GATEPASS_BUNDLE_TOOL}, out, err), 1);
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(err.text().starts_with("gatepass-bundle: ")) << err.text();
}

}  // namespace
}  // namespace gatepasstools
