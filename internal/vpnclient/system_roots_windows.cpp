#include "internal/vpnclient/system_roots.h"

#include <windows.h>

#include <wincrypt.h>

#include <openssl/err.h>

#include <memory>

#include "internal/vpnclient/openssl_handles.h"

namespace vpnclient {
namespace {

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using CertStorePtr = std::unique_ptr<void, StoreCloser>;

}  // namespace

// Every certificate of the current user's ROOT store (which includes the
// machine's) is added; one that OpenSSL cannot parse is passed over, as the
// system itself would not use it with us either.
vpnproto::Status addSystemRoots(X509_STORE* store) {
  CertStorePtr roots(CertOpenSystemStoreW(0, L"ROOT"));
  if (!roots) {
    return vpnproto::Error{"opening the system's ROOT certificate store failed (error " +
                           std::to_string(GetLastError()) + ")"};
  }
  const CERT_CONTEXT* context = nullptr;
  while ((context = CertEnumCertificatesInStore(roots.get(), context)) != nullptr) {
    const unsigned char* der = context->pbCertEncoded;
    X509Ptr certificate(d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded)));
    if (certificate) X509_STORE_add_cert(store, certificate.get());
  }
  ERR_clear_error();
  return std::nullopt;
}

}  // namespace vpnclient
