/*
 * Makes keys and X.509 certificates in memory with OpenSSL and hands them out as PEM text. An
 * Authority signs itself once on construction and then signs whatever issue() builds. A
 * certificate comes about in a fixed order: fields and public key first, then extensions, the
 * signature last, since it covers all that came before. Failures that check() sees are thrown as
 * exceptions.
 */
#include "tests/support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

// Deleters for the smart pointers below, so that keys and certificates are freed on every way out,
// exceptions included.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key generate(KeyKind kind) {
  EVP_PKEY* key = nullptr;
  switch (kind) {
    case KeyKind::Rsa:
      // The size is written as size_t because the function takes variable arguments and reads a
      // size_t there; a plain int would not be converted.
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
      break;
    case KeyKind::Ecdsa:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyKind::Ed25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case KeyKind::Ed448:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448");
      break;
    case KeyKind::Rsa512:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{512});
      break;
  }
  // Catches a failed generation as well as a kind the switch does not know, since key is still
  // null in both cases.
  check(key != nullptr, "key generation");
  return Key(key);
}

// Takes over the BIO and frees it. The data pointer leads into the BIO's own memory, so the text
// is copied out first.
std::string drain(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

// The null cipher and password arguments leave the key unencrypted. A kind without a traditional
// form, such as Ed25519, cannot be written with KeyForm::Traditional and ends in an exception.
std::string keyPem(EVP_PKEY* key, KeyForm form) {
  BIO* bio = BIO_new(BIO_s_mem());
  const bool ok =
      form == KeyForm::Pkcs8
          ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
          : PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  check(ok, "writing a key");
  return drain(bio);
}

std::string certificatePem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio_X509(bio, cert) == 1, "writing a certificate");
  return drain(bio);
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context names both certificates because values like "hash" and "keyid" are worked out from
  // them: the first needs the subject's public key in place, the second the issuer's key
  // identifier. A self-signed certificate is passed as both.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "making an extension");
  X509_add_ext(cert, extension, -1);
  // X509_add_ext stores a copy, so the original is freed here.
  X509_EXTENSION_free(extension);
}

Cert makeCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer,
                     long fromSeconds, long toSeconds) {
  Cert cert(X509_new());
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial number fits its 16 bytes in DER; a first byte of 0xFF
  // becomes 0x7F and needs no zero byte before it to stay positive.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), toSeconds);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Without an issuer the certificate names itself. The name is copied, so the common name must
  // have been added by now.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), subjectKey);
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
  const int id = EVP_PKEY_get_base_id(key);
  // Ed25519 and Ed448 do their own hashing and refuse a separate digest, so they need a null
  // pointer here.
  const EVP_MD* digest = id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
  check(X509_sign(cert, key, digest) > 0, "signing");
}

}  // namespace

// Defined here so that the header needs no OpenSSL types; the Authority owns it through a plain
// pointer and deletes it.
struct Authority::Keys {
  Key key;
  Cert cert;
};

Authority::Authority(std::string name) : keys_(new Keys) {
  keys_->key = generate(KeyKind::Ecdsa);
  // Valid from a day ago for 30 days from now, which encloses the default validity of issued
  // certificates, from an hour ago to a day ahead.
  keys_->cert = makeCertificate(name, keys_->key.get(), nullptr, -86400, 86400 * 30);
  addExtension(keys_->cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(keys_->cert.get(), keys_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue() depends on this identifier: the "keyid" of the certificates it makes is copied from
  // here.
  addExtension(keys_->cert.get(), keys_->cert.get(), NID_subject_key_identifier, "hash");
  sign(keys_->cert.get(), keys_->key.get());
  certPem_ = certificatePem(keys_->cert.get());
}

Authority::~Authority() { delete keys_; }

Credential Authority::issue(const CertificateRequest& request) const {
  Key key = generate(request.key);
  Cert cert = makeCertificate(request.commonName, key.get(), keys_->cert.get(),
                              request.validFromSeconds, request.validToSeconds);
  X509* ca = keys_->cert.get();
  const bool authority = request.usage == Usage::Authority;
  addExtension(cert.get(), ca, NID_basic_constraints,
               authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // RSA keys may also encrypt the key exchange of older TLS versions, which needs keyEncipherment;
  // the other kinds only sign.
  const bool rsa = request.key == KeyKind::Rsa;
  addExtension(cert.get(), ca, NID_key_usage,
               authority ? "critical,keyCertSign,cRLSign"
               : rsa     ? "critical,digitalSignature,keyEncipherment"
                         : "critical,digitalSignature");
  // Authority and Unrestricted certificates get no extended key usage at all.
  if (request.usage == Usage::Server || request.usage == Usage::Client) {
    addExtension(cert.get(), ca, NID_ext_key_usage,
                 request.usage == Usage::Server ? "serverAuth" : "clientAuth");
  }
  addExtension(cert.get(), ca, NID_authority_key_identifier, "keyid");
  std::string names;
  for (const std::string& dns : request.dnsNames)
    names += (names.empty() ? "" : ",") + ("DNS:" + dns);
  for (const std::string& ip : request.ipAddresses)
    names += (names.empty() ? "" : ",") + ("IP:" + ip);
  if (!names.empty()) addExtension(cert.get(), ca, NID_subject_alt_name, names);
  sign(cert.get(), keys_->key.get());
  return Credential{certificatePem(cert.get()), keyPem(key.get(), request.form)};
}

Credential Authority::client(KeyKind key, KeyForm form) const {
  CertificateRequest request;
  request.commonName = "gatepass test client";
  request.usage = Usage::Client;
  request.key = key;
  request.form = form;
  // The request starts with the server's names as defaults; clearing both lists gives a client
  // certificate without a subjectAltName.
  request.dnsNames.clear();
  request.ipAddresses.clear();
  return issue(request);
}

// The temporary key lives until the end of the full expression, so keyPem() can use its raw
// pointer.
std::string newKeyPem(KeyKind key, KeyForm form) { return keyPem(generate(key).get(), form); }

const Authority& authority() {
  // C++ makes the setup of a local static run once even when several threads arrive together, so
  // all callers get certificates from the same CA.
  static const Authority ca;
  return ca;
}

const Credential& clientCredential() {
  static const Credential credential = authority().client(KeyKind::Ecdsa);
  return credential;
}

}  // namespace testsupport
