#include "internal/vpnclient/tls_settings.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "internal/common/openssl_handles.h"
#include "internal/vpnclient/system_trust.h"

namespace vpnclient {
namespace {

using vpnproto::Error;
using vpnproto::Status;

constexpr const char* kChacha12 = "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kAesGcm12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384";
// The two 3DES suites that usually end such a list, ECDHE-RSA-DES-CBC3-SHA
// and DES-CBC3-SHA, are left out on purpose: 3DES is a cipher with 64-bit
// blocks, whose records can be recovered once enough traffic flows under one
// key (Sweet32). Every server that speaks TLS 1.2 has one of the AES suites.
constexpr const char* kRest12 =
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA:"
    "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";
constexpr const char* kGroups = "X25519:P-256:P-384:P-521";

// Security level 1 is OpenSSL's own default; naming it keeps a system
// configuration from silently removing suites of the offer. It asks 80 bits
// of security of every key and signature of the client's chain.
constexpr int kSecurityLevel = 1;
constexpr int kLeastSecurityBits = 80;

constexpr std::string_view kUsingCertificate = "using the client certificate";
constexpr std::string_view kUsingChain = "using the client certificate chain";
constexpr std::string_view kNamingServer = "setting the server name to check";

// When the server names the issuers it accepts, the chain is sent only if
// one of its certificates was issued by one of them; otherwise an empty
// certificate list goes out and the server decides.
int chooseClientCertificate(SSL* ssl, void* argument) {
  const auto* pair = static_cast<const KeyPair*>(argument);
  const STACK_OF(X509_NAME)* accepted = SSL_get0_peer_CA_list(ssl);
  if (accepted == nullptr || sk_X509_NAME_num(accepted) == 0) return 1;
  for (const common::X509Ptr& certificate : pair->chain) {
    const X509_NAME* issuer = X509_get_issuer_name(certificate.get());
    for (int i = 0; i < sk_X509_NAME_num(accepted); ++i) {
      if (X509_NAME_cmp(issuer, sk_X509_NAME_value(accepted, i)) == 0) return 1;
    }
  }
  SSL_certs_clear(ssl);
  return 1;
}

Status failure(std::string_view what) { return Error{common::opensslError(what)}; }

Status nameServer(X509_VERIFY_PARAM* param, const TlsSettings& settings) {
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  const int named = settings.hostIsAddress
                        ? X509_VERIFY_PARAM_set1_ip_asc(param, settings.host.c_str())
                        : X509_VERIFY_PARAM_set1_host(param, settings.host.c_str(), 0);
  if (named != 1) return failure(kNamingServer);
  return std::nullopt;
}

// The reason OpenSSL gives when a context is handed a certificate weaker
// than the security level allows (its own certificate, or one of the chain
// sent after it), or 0. A self-signed certificate's signature is not
// judged.
int weakCertificateReason(X509* certificate, bool own) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (key == nullptr || EVP_PKEY_get_security_bits(key) < kLeastSecurityBits) {
    return own ? SSL_R_EE_KEY_TOO_SMALL : SSL_R_CA_KEY_TOO_SMALL;
  }
  if ((X509_get_extension_flags(certificate) & EXFLAG_SS) != 0) return 0;
  int bits = -1;
  if (X509_get_signature_info(certificate, nullptr, nullptr, &bits, nullptr) != 1) bits = -1;
  return bits < kLeastSecurityBits ? SSL_R_CA_MD_TOO_WEAK : 0;
}

}  // namespace

std::string tls12Ciphers(bool aesGcmHardware) {
  if (aesGcmHardware) return std::string(kAesGcm12) + ":" + kChacha12 + ":" + kRest12;
  return std::string(kChacha12) + ":" + kAesGcm12 + ":" + kRest12;
}

std::string tls13Ciphers(bool aesGcmHardware) {
  if (aesGcmHardware)
    return "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
  return "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
}

bool hasAesGcmHardware() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#else
  return true;  // the ARMv8 targets we build for all have AES and PMULL
#endif
}

Status applyTlsSettings(SSL_CTX* context, const TlsSettings& settings) {
  const bool aes = hasAesGcmHardware();
  SSL_CTX_set_security_level(context, kSecurityLevel);
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) != 1) {
    return failure("setting the TLS versions");
  }
  if (SSL_CTX_set_cipher_list(context, tls12Ciphers(aes).c_str()) != 1 ||
      SSL_CTX_set_ciphersuites(context, tls13Ciphers(aes).c_str()) != 1) {
    return failure("setting the cipher suites");
  }
  if (SSL_CTX_set1_groups_list(context, kGroups) != 1) return failure("setting the groups");
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_keylog_callback(context, nullptr);

  const KeyPair& pair = *settings.keyPair;
  SSL_CTX_set_mode(context, SSL_MODE_NO_AUTO_CHAIN);
  if (SSL_CTX_use_certificate(context, pair.chain.front().get()) != 1 ||
      SSL_CTX_clear_chain_certs(context) != 1) {
    return failure(kUsingCertificate);
  }
  for (std::size_t i = 1; i < pair.chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(context, pair.chain[i].get()) != 1) return failure(kUsingChain);
  }
  if (SSL_CTX_use_PrivateKey(context, pair.key.get()) != 1) return failure("using the client key");
  SSL_CTX_set_cert_cb(context, chooseClientCertificate, const_cast<KeyPair*>(&pair));

  SSL_CTX_set1_cert_store(context, settings.roots);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (Status failed = nameServer(SSL_CTX_get0_param(context), settings)) return failed;
  if (settings.systemTrust) useSystemVerifier(context, settings);
  return std::nullopt;
}

Status checkTlsSettings(const TlsSettings& settings) {
  const std::vector<common::X509Ptr>& chain = settings.keyPair->chain;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (const int reason = weakCertificateReason(chain[i].get(), i == 0)) {
      ERR_raise(ERR_LIB_SSL, reason);
      return failure(i == 0 ? kUsingCertificate : kUsingChain);
    }
  }
  std::unique_ptr<X509_VERIFY_PARAM, common::OpensslDeleter<X509_VERIFY_PARAM_free>> param(
      X509_VERIFY_PARAM_new());
  if (!param) return failure(kNamingServer);
  return nameServer(param.get(), settings);
}

}  // namespace vpnclient
