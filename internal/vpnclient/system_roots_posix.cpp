/*
 * Points the store at OpenSSL's default certificate locations, which SSL_CERT_FILE and
 * SSL_CERT_DIR can override.
 */
#include "internal/vpnclient/system_roots.h"

#include "internal/vpnclient/openssl_handles.h"

namespace vpnclient {

vpnproto::Status addSystemRoots(X509_STORE* store) {
  if (X509_STORE_set_default_paths(store) != 1) {
    return vpnproto::Error{opensslError("loading the system's trusted roots")};
  }
  return std::nullopt;
}

}  // namespace vpnclient
