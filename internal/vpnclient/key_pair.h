// loadKeyPair turns the PEM texts of the client certificate and its private
// key into the chain and key that the TLS layer presents. The chain is every
// CERTIFICATE block of the certificate text, in order; the key is the first
// block of the key text whose type is PRIVATE KEY or ends in " PRIVATE KEY",
// in PKCS #1, PKCS #8 or SEC 1 form, RSA, ECDSA or Ed25519. The key must be
// the private half of the first certificate's public key. Each way to fail
// has its own text, which says what was found instead; no text ever holds
// any part of the key.
#pragma once

#include <string_view>
#include <vector>

#include "internal/common/openssl_handles.h"
#include "internal/vpnproto/error.h"

namespace vpnclient {

struct KeyPair {
  std::vector<common::X509Ptr> chain;  // the first one is the client's own
  common::EvpPkeyPtr key;
};

vpnproto::Result<KeyPair> loadKeyPair(std::string_view certPem, std::string_view keyPem);

}  // namespace vpnclient
