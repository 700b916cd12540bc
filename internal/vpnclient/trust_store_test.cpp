#include "internal/vpnclient/trust_store.h"

#include <gtest/gtest.h>

#include "tests/support/test_pki.h"

namespace vpnclient {
namespace {

int certificateCount(X509_STORE* store) {
  return sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
}

TEST(TrustRoots, TrustsOnlyTheCertificatesThatParse) {
  const testsupport::Authority ca;
  const testsupport::Authority other("other CA");
  const std::string damaged = "-----BEGIN CERTIFICATE-----\nTUlJQm9n\n-----END CERTIFICATE-----\n";
  std::string withHeaders = other.certPem();
  withHeaders.insert(withHeaders.find('\n') + 1, "Proc-Type: 4,ENCRYPTED\n\n");
  struct Case {
    std::string text;
    int trusted;  // 0: refused
  };
  const Case cases[] = {
      {ca.certPem(), 1},
      {ca.certPem() + other.certPem(), 2},
      {damaged + "comment\n" + ca.certPem(), 1},
      {withHeaders + ca.certPem(), 1},
      {testsupport::newKeyPem(testsupport::KeyKind::Ecdsa), 0},
      {damaged, 0},
      {withHeaders, 0},
      {"not PEM at all", 0},
  };
  for (const Case& c : cases) {
    const auto store = trustRoots(c.text);
    if (c.trusted == 0) {
      ASSERT_FALSE(store.has_value()) << c.text;
      EXPECT_EQ(store.error().text, "invalid server CA");
    } else {
      ASSERT_TRUE(store.has_value()) << store.error().text;
      EXPECT_EQ(certificateCount(store->get()), c.trusted) << c.text;
    }
  }
}

TEST(TrustRoots, UsesTheSystemRootsWithoutCaText) {
  const auto store = trustRoots("");
  ASSERT_TRUE(store.has_value()) << store.error().text;
}

}  // namespace
}  // namespace vpnclient
