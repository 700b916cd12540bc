#include <openssl/err.h>
#include <openssl/x509.h>

#include "internal/common/openssl_handles.h"
#include "internal/vpnclient/system_trust.h"

namespace vpnclient {

// The file and folder OpenSSL was built to trust. X509_STORE_set_default_paths
// would let SSL_CERT_FILE and SSL_CERT_DIR name others, and the bundle is the
// client's only configuration.
vpnproto::Status addSystemRoots(X509_STORE* store) {
  const bool file = X509_STORE_load_file(store, X509_get_default_cert_file()) == 1;
  const bool folder = X509_STORE_load_path(store, X509_get_default_cert_dir()) == 1;
  if (!file && !folder) {
    return vpnproto::Error{common::opensslError("loading the system's trusted roots")};
  }
  // A missing one of the two is no failure, as with OpenSSL's own defaults.
  ERR_clear_error();
  return std::nullopt;
}

// OpenSSL's own chain check with the roots above is the system's trust here.
void useSystemVerifier(SSL_CTX*, const TlsSettings&) {}

}  // namespace vpnclient
