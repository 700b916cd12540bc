#include "internal/vpnclient/key_pair.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "internal/common/quoted_text.h"
#include "internal/vpnclient/pem_blocks.h"

namespace vpnclient {
namespace {

using vpnproto::fail;
using vpnproto::Result;

// The types of the blocks that were passed over, each quoted: they come from
// the bundle and are shown in an error line.
std::string typeList(const std::vector<PemBlock>& blocks) {
  std::string list;
  for (const PemBlock& block : blocks) {
    if (!list.empty()) list += ", ";
    list += common::quotedText(block.type);
  }
  return list;
}

bool isPrivateKeyType(std::string_view type) {
  return type == "PRIVATE KEY" || type.ends_with(" PRIVATE KEY");
}

bool allOfType(const std::vector<PemBlock>& blocks, bool (*test)(std::string_view)) {
  for (const PemBlock& block : blocks) {
    if (!test(block.type)) return false;
  }
  return true;
}

Result<std::vector<std::string>> certificateBlocks(std::string_view certPem) {
  const std::vector<PemBlock> blocks = pemBlocks(certPem);
  std::vector<std::string> certificates;
  for (const PemBlock& block : blocks) {
    if (block.type == "CERTIFICATE") certificates.push_back(block.bytes);
  }
  if (!certificates.empty()) return certificates;
  if (blocks.empty()) return fail("client certificate: no PEM data found");
  if (allOfType(blocks, isPrivateKeyType)) {
    return fail(
        "client certificate: found a private key instead of a certificate; "
        "the certificate and key texts may have been swapped");
  }
  return fail("client certificate: no CERTIFICATE PEM block found, only " + typeList(blocks));
}

Result<std::string> keyBlock(std::string_view keyPem) {
  const std::vector<PemBlock> blocks = pemBlocks(keyPem);
  for (const PemBlock& block : blocks) {
    if (isPrivateKeyType(block.type)) return block.bytes;
  }
  if (blocks.empty()) return fail("client key: no PEM data found");
  if (allOfType(blocks, [](std::string_view type) { return type == "CERTIFICATE"; })) {
    return fail("client key: found a certificate instead of a private key");
  }
  return fail("client key: no PRIVATE KEY PEM block found, only " + typeList(blocks));
}

Result<common::X509Ptr> parseCertificate(const std::string& der, std::string_view what) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  common::X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!certificate) return fail(common::opensslError(std::string(what) + " is not valid X.509"));
  if (p != reinterpret_cast<const unsigned char*>(der.data() + der.size())) {
    return fail(std::string(what) + " is not valid X.509: trailing data");
  }
  return certificate;
}

// A key of one type in one DER structure, decoded by that type's decoders
// alone. Trailing bytes after the structure refuse the key.
common::EvpPkeyPtr decodeKey(const std::string& der, const char* structure, const char* keyType,
                             int selection) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", structure, keyType, selection, nullptr, nullptr);
  if (decoder == nullptr) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  size_t left = der.size();
  const int decoded = OSSL_DECODER_from_data(decoder, &p, &left);
  OSSL_DECODER_CTX_free(decoder);
  common::EvpPkeyPtr owned(key);
  if (decoded != 1 || left != 0) return nullptr;
  return owned;
}

// A key in the form the algorithm itself defines: PKCS #1 for RSA, SEC 1
// for EC.
common::EvpPkeyPtr decodeTypeSpecific(const std::string& der, const char* keyType) {
  return decodeKey(der, "type-specific", keyType, OSSL_KEYMGMT_SELECT_KEYPAIR);
}

// The decoder name of a PKCS #8 key's algorithm, or null for one that a
// client certificate may not use.
const char* pkcs8KeyType(int nid) {
  switch (nid) {
    case NID_rsaEncryption:
      return "RSA";
    case NID_X9_62_id_ecPublicKey:
      return "EC";
    case NID_ED25519:
      return "ED25519";
  }
  return nullptr;
}

struct Pkcs8Deleter {
  void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};

// PKCS #8 first: it is the usual form, and its direct decoding is cheaper
// than a failed attempt of the generic decoders. Its algorithm identifier
// names the key type, so only that type's decoders are asked; without it
// OpenSSL would try every type's.
Result<common::EvpPkeyPtr> parsePrivateKey(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Deleter> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (info && p == reinterpret_cast<const unsigned char*>(der.data() + der.size())) {
    const ASN1_OBJECT* algorithm = nullptr;
    PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get());
    const char* keyType = pkcs8KeyType(OBJ_obj2nid(algorithm));
    if (keyType == nullptr) {
      char name[80] = "";
      OBJ_obj2txt(name, sizeof name, algorithm, 0);
      ERR_clear_error();
      return fail(std::string("client key: PKCS #8 key of unsupported algorithm ") +
                  common::quotedText(name));
    }
    if (common::EvpPkeyPtr key = decodeKey(der, "PrivateKeyInfo", keyType, EVP_PKEY_KEYPAIR))
      return key;
  }
  if (common::EvpPkeyPtr key = decodeTypeSpecific(der, "RSA")) return key;
  if (common::EvpPkeyPtr key = decodeTypeSpecific(der, "EC")) return key;
  ERR_clear_error();
  return fail("client key: not a private key in PKCS #1, PKCS #8 or SEC 1 form");
}

// The three algorithms that a client certificate may use, by their TLS name.
const char* algorithmName(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return "RSA";
    case EVP_PKEY_EC:
      return "ECDSA";
    case EVP_PKEY_ED25519:
      return "Ed25519";
  }
  return nullptr;
}

}  // namespace

Result<KeyPair> loadKeyPair(std::string_view certPem, std::string_view keyPem) {
  Result<std::vector<std::string>> certificates = certificateBlocks(certPem);
  if (!certificates) return std::unexpected(certificates.error());
  Result<std::string> keyDer = keyBlock(keyPem);
  if (!keyDer) return std::unexpected(keyDer.error());

  KeyPair pair;
  for (std::size_t i = 0; i < certificates->size(); ++i) {
    const std::string what = i == 0
                                 ? "client certificate"
                                 : "client certificate " + std::to_string(i + 1) + " of the chain";
    Result<common::X509Ptr> certificate = parseCertificate((*certificates)[i], what);
    if (!certificate) return std::unexpected(certificate.error());
    pair.chain.push_back(std::move(*certificate));
  }
  Result<common::EvpPkeyPtr> key = parsePrivateKey(*keyDer);
  if (!key) return std::unexpected(key.error());
  pair.key = std::move(*key);

  const EVP_PKEY* publicKey = X509_get0_pubkey(pair.chain.front().get());
  const char* publicAlgorithm = publicKey ? algorithmName(publicKey) : nullptr;
  if (publicAlgorithm == nullptr) {
    ERR_clear_error();
    return fail(
        "client certificate: unsupported public key algorithm; RSA, ECDSA or Ed25519 expected");
  }
  const char* keyAlgorithm = algorithmName(pair.key.get());
  if (keyAlgorithm != publicAlgorithm) {
    return fail(std::string("client key: an ") + (keyAlgorithm ? keyAlgorithm : "unknown") +
                " key does not suit the certificate's " + publicAlgorithm + " public key");
  }
  if (EVP_PKEY_eq(publicKey, pair.key.get()) != 1) {
    ERR_clear_error();
    return fail("client key: the private key does not belong to the certificate's public key");
  }
  return pair;
}

}  // namespace vpnclient
