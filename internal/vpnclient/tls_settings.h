// applyTlsSettings gives an OpenSSL context the client's TLS policy: TLS 1.2
// to 1.3; the cipher suites and key-exchange groups in our order; the one
// client certificate chain and key; the given trust roots or the system's
// trust (system_trust.h); the server's
// certificate checked for its chain, validity, server usage and for the
// endpoint's host name or address among its subject alternative names; no
// session tickets or resumption; no key log. It is applied to every context
// the HTTP layer makes, after the layer's own setup, so ours is what holds.
#pragma once

#include <string>

#include <openssl/ssl.h>

#include "internal/vpnclient/key_pair.h"
#include "internal/vpnproto/error.h"

namespace vpnclient {

struct TlsSettings {
  const KeyPair* keyPair = nullptr;
  X509_STORE* roots = nullptr;
  std::string host;  // without brackets and port
  bool hostIsAddress = false;
  // The bundle names no CA: the operating system's trust judges the chain.
  bool systemTrust = false;
};

vpnproto::Status applyTlsSettings(SSL_CTX* context, const TlsSettings& settings);

// Refuses, with the text applyTlsSettings would give, the settings that it
// would refuse for what they hold rather than for want of memory: a server
// name or address OpenSSL cannot check for, and a certificate of the chain
// whose key or signature is weaker than the security level allows. It
// needs no context: making one costs about a million instructions, and the
// HTTP layer makes its own for the connection.
vpnproto::Status checkTlsSettings(const TlsSettings& settings);

// The TLS 1.2 suites in OpenSSL's names and the TLS 1.3 suites, in the order
// offered. Without hardware support for AES-GCM the ChaCha20-Poly1305 suites
// lead their lists, since they are then the faster and safer choice.
std::string tls12Ciphers(bool aesGcmHardware);
std::string tls13Ciphers(bool aesGcmHardware);
bool hasAesGcmHardware();

}  // namespace vpnclient
