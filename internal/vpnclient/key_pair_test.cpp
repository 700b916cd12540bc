#include "internal/vpnclient/key_pair.h"

#include <gtest/gtest.h>

#include "tests/support/test_pki.h"

namespace vpnclient {
namespace {

using testsupport::authority;

using testsupport::Authority;
using testsupport::KeyForm;
using testsupport::KeyKind;

TEST(KeyPair, LoadsEachKeyKindInEachForm) {
  struct Case {
    KeyKind kind;
    KeyForm form;
    int id;
  };
  const Case cases[] = {
      {KeyKind::Rsa, KeyForm::Pkcs8, EVP_PKEY_RSA},
      {KeyKind::Rsa, KeyForm::Traditional, EVP_PKEY_RSA},
      {KeyKind::Ecdsa, KeyForm::Pkcs8, EVP_PKEY_EC},
      {KeyKind::Ecdsa, KeyForm::Traditional, EVP_PKEY_EC},
      {KeyKind::Ed25519, KeyForm::Pkcs8, EVP_PKEY_ED25519},
  };
  for (const Case& c : cases) {
    const auto client = authority().client(c.kind, c.form);
    const auto pair = loadKeyPair(client.certPem, client.keyPem);
    ASSERT_TRUE(pair.has_value()) << pair.error().text;
    EXPECT_EQ(pair->chain.size(), 1u);
    EXPECT_EQ(EVP_PKEY_get_base_id(pair->key.get()), c.id);
  }
}

TEST(KeyPair, TakesEveryCertificateInOrderAndTheFirstPrivateKey) {
  const auto client = authority().client(KeyKind::Ecdsa);
  const std::string params =
      "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n";
  const std::string certText = "leading text\n" + client.certPem + params + authority().certPem();
  const std::string keyText = params + client.keyPem + testsupport::newKeyPem(KeyKind::Ecdsa);
  const auto pair = loadKeyPair(certText, keyText);
  ASSERT_TRUE(pair.has_value()) << pair.error().text;
  ASSERT_EQ(pair->chain.size(), 2u);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(pair->chain[1].get()),
                          X509_get_issuer_name(pair->chain[0].get())),
            0);
}

TEST(KeyPair, NamesEachKindOfFailure) {
  const auto rsa = authority().client(KeyKind::Rsa);
  const auto ecdsa = authority().client(KeyKind::Ecdsa);
  const auto ed25519 = authority().client(KeyKind::Ed25519);
  const auto ed448 = authority().client(KeyKind::Ed448);
  const std::string junkCert = "-----BEGIN CERTIFICATE-----\nTUlJQm9n\n-----END CERTIFICATE-----\n";
  const std::string notAKey = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  const std::string x25519 =
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VuBCIEIHBgJSkzrG56SpsOsmMsWaUGzJXpa2AO0zrTaLDKiQFq\n"
      "-----END PRIVATE KEY-----\n";
  struct Case {
    std::string cert;
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"", ecdsa.keyPem, "client certificate: no PEM data found"},
      {"no pem here", ecdsa.keyPem, "client certificate: no PEM data found"},
      {ecdsa.keyPem, ecdsa.certPem,
       "client certificate: found a private key instead of a certificate; the certificate "
       "and key texts may have been swapped"},
      {"-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n"
       "-----BEGIN TRUSTED \"CERTIFICATE\"-----\nAAAA\n-----END TRUSTED \"CERTIFICATE\"-----\n",
       ecdsa.keyPem,
       "client certificate: no CERTIFICATE PEM block found, only \"X509 CRL\", "
       "\"TRUSTED \\\"CERTIFICATE\\\"\""},
      {ecdsa.certPem, "", "client key: no PEM data found"},
      {ecdsa.certPem, ecdsa.certPem, "client key: found a certificate instead of a private key"},
      {ecdsa.certPem,
       "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n" + ecdsa.certPem,
       "client key: no PRIVATE KEY PEM block found, only \"PUBLIC KEY\", \"CERTIFICATE\""},
      {junkCert, ecdsa.keyPem, "client certificate is not valid X.509: nested asn1 error"},
      {ecdsa.certPem, notAKey, "client key: not a private key in PKCS #1, PKCS #8 or SEC 1 form"},
      {ecdsa.certPem, x25519, "client key: PKCS #8 key of unsupported algorithm \"X25519\""},
      {ecdsa.certPem, rsa.keyPem,
       "client key: an RSA key does not suit the certificate's ECDSA public key"},
      {rsa.certPem, ed25519.keyPem,
       "client key: an Ed25519 key does not suit the certificate's RSA public key"},
      {ed448.certPem, ecdsa.keyPem,
       "client certificate: unsupported public key algorithm; RSA, ECDSA or Ed25519 expected"},
      {ed448.certPem, ed448.keyPem, "client key: PKCS #8 key of unsupported algorithm \"ED448\""},
      {ecdsa.certPem, testsupport::newKeyPem(KeyKind::Ecdsa),
       "client key: the private key does not belong to the certificate's public key"},
  };
  for (const Case& c : cases) {
    const auto pair = loadKeyPair(c.cert, c.key);
    ASSERT_FALSE(pair.has_value()) << c.error;
    EXPECT_EQ(pair.error().text, c.error);
  }
}

}  // namespace
}  // namespace vpnclient
