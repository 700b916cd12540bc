// wincrypt.h names macros that OpenSSL's headers take back, so the system's
// headers come first.
#include <windows.h>

#include <wincrypt.h>

#include "internal/common/windows_handles.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <string>

#include "internal/common/openssl_handles.h"
#include "internal/common/utf16_text.h"
#include "internal/vpnclient/system_trust.h"

namespace vpnclient {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Puts a certificate into a store of the system; returns its context there
// when wanted.
bool addCertificate(HCERTSTORE store, X509* certificate, const CERT_CONTEXT** added) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) return false;
  const bool done =
      CertAddEncodedCertificateToStore(store, kEncoding, der, static_cast<DWORD>(length),
                                       CERT_STORE_ADD_USE_EXISTING, added) != 0;
  OPENSSL_free(der);
  return done;
}

// The OpenSSL verification error that says what the system's policy said,
// so that the failure line reads alike on every platform.
int opensslReason(DWORD policyError) {
  switch (static_cast<HRESULT>(policyError)) {
    case CERT_E_UNTRUSTEDROOT:
      return X509_V_ERR_CERT_UNTRUSTED;
    case CERT_E_CHAINING:
      return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    case CERT_E_EXPIRED:
      return X509_V_ERR_CERT_HAS_EXPIRED;
    case CERT_E_WRONG_USAGE:
      return X509_V_ERR_INVALID_PURPOSE;
    case CERT_E_CN_NO_MATCH:
      return X509_V_ERR_HOSTNAME_MISMATCH;
    case CRYPT_E_REVOKED:
      return X509_V_ERR_CERT_REVOKED;
    case TRUST_E_EXPLICIT_DISTRUST:
      return X509_V_ERR_CERT_REJECTED;
    case TRUST_E_CERT_SIGNATURE:
      return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    case TRUST_E_BASIC_CONSTRAINTS:
    case CERT_E_ROLE:
      return X509_V_ERR_INVALID_CA;
    default:
      return X509_V_ERR_APPLICATION_VERIFICATION;
  }
}

// The system's verdict on the chain the server sent, then OpenSSL's check
// of the host name or address; X509_V_OK when both accept it.
int verdict(X509_STORE_CTX* context, const TlsSettings& settings) {
  X509* leaf = X509_STORE_CTX_get0_cert(context);
  if (leaf == nullptr) return X509_V_ERR_UNSPECIFIED;
  // The certificates the server sent, for the engine to build the chain
  // with; trust comes only from the system's stores.
  const common::CertStorePtr sent(
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!sent) return X509_V_ERR_OUT_OF_MEM;
  const CERT_CONTEXT* added = nullptr;
  if (!addCertificate(sent.get(), leaf, &added)) return X509_V_ERR_UNSPECIFIED;
  const common::CertContextPtr end(added);
  if (STACK_OF(X509)* others = X509_STORE_CTX_get0_untrusted(context)) {
    for (int i = 0; i < sk_X509_num(others); ++i) {
      addCertificate(sent.get(), sk_X509_value(others, i), nullptr);
    }
  }

  LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chainPara = {};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  if (!CertGetCertificateChain(nullptr, end.get(), nullptr, sent.get(), &chainPara, 0, nullptr,
                               &built)) {
    return X509_V_ERR_UNSPECIFIED;
  }
  const common::CertChainPtr chain(built);
  // A chain that stops short of any root has nothing the system trusts
  // behind it. Windows' SSL policy refuses it, but wine's lets it through:
  // the engine's own finding decides, whatever the policy makes of it.
  if (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN)
    return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;

  // An address is no host name for the policy; OpenSSL checks it below.
  std::wstring serverName = settings.hostIsAddress ? L"" : common::utf16FromUtf8(settings.host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
  ssl.cbStruct = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = settings.hostIsAddress ? nullptr : serverName.data();
  CERT_CHAIN_POLICY_PARA policy = {};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return X509_V_ERR_UNSPECIFIED;
  }
  if (status.dwError != 0) return opensslReason(status.dwError);

  // The same name rule as with the bundle's CA: the subject alternative
  // names only, never the subject's common name.
  if (settings.hostIsAddress) {
    if (X509_check_ip_asc(leaf, settings.host.c_str(), 0) != 1)
      return X509_V_ERR_IP_ADDRESS_MISMATCH;
  } else if (X509_check_host(leaf, settings.host.data(), settings.host.size(),
                             X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr) != 1) {
    return X509_V_ERR_HOSTNAME_MISMATCH;
  }
  return X509_V_OK;
}

int verifyWithChainEngine(X509_STORE_CTX* context, void* argument) {
  const int result = verdict(context, *static_cast<const TlsSettings*>(argument));
  ERR_clear_error();
  X509_STORE_CTX_set_error(context, result);
  return result == X509_V_OK ? 1 : 0;
}

}  // namespace

// The chain engine holds the roots; OpenSSL's store stays empty.
vpnproto::Status addSystemRoots(X509_STORE*) { return std::nullopt; }

void useSystemVerifier(SSL_CTX* context, const TlsSettings& settings) {
  SSL_CTX_set_cert_verify_callback(context, verifyWithChainEngine,
                                   const_cast<TlsSettings*>(&settings));
}

}  // namespace vpnclient
