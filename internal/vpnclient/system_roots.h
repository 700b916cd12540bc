// addSystemRoots puts the operating system's trusted root certificates into
// a store: OpenSSL's default certificate file and directory on Linux, the
// ROOT certificate store on Windows. It is the one piece of the trust roots
// that differs between platforms.
#pragma once

#include <openssl/x509.h>

#include "internal/vpnproto/error.h"

namespace vpnclient {

vpnproto::Status addSystemRoots(X509_STORE* store);

}  // namespace vpnclient
