// How the server's certificate is checked when the bundle names no CA: by
// the operating system's own trust.
//
// On Linux, OpenSSL checks the chain against the roots OpenSSL was built to
// trust, which addSystemRoots puts into the store; useSystemVerifier does
// nothing.
//
// On Windows, the system's chain engine decides: the chain is built for
// server authentication (CertGetCertificateChain, which also fetches a root
// the machine has not seen yet and knows roots limited to other purposes and
// distrusted certificates) and judged by the SSL policy with the endpoint's
// host name (CertVerifyCertificateChainPolicy). OpenSSL keeps the handshake
// and checks the host name or address against the certificate's subject
// alternative names, as with the bundle's CA. addSystemRoots adds nothing,
// and useSystemVerifier puts the chain engine in the place of OpenSSL's
// chain check. A refusal reaches the HTTP layer as OpenSSL's verification
// error nearest to the system's reason.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "internal/vpnclient/tls_settings.h"
#include "internal/vpnproto/error.h"

namespace vpnclient {

vpnproto::Status addSystemRoots(X509_STORE* store);

// settings must outlive the context.
void useSystemVerifier(SSL_CTX* context, const TlsSettings& settings);

}  // namespace vpnclient
