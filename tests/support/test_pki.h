// A small certification authority for tests, made fresh at test time: it
// issues server certificates (for 127.0.0.1 and localhost unless told
// otherwise) and client certificates with RSA, ECDSA or Ed25519 keys, and
// writes keys in the PEM forms a bundle may carry.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Ed448 is a kind the client does not accept; a 512-bit RSA key is weaker
// than TLS at OpenSSL's security level 1 accepts.
enum class KeyKind { Rsa, Ecdsa, Ed25519, Ed448, Rsa512 };

// Pkcs8 is "PRIVATE KEY"; Traditional is the algorithm's own form: PKCS #1
// "RSA PRIVATE KEY" for RSA, SEC 1 "EC PRIVATE KEY" for ECDSA.
enum class KeyForm { Pkcs8, Traditional };

// Authority is a CA certificate (basic constraints CA:TRUE, for signing
// certificates) without extended key usage; Unrestricted an end entity's
// certificate that names no extended key usage at all.
enum class Usage { Server, Client, Authority, Unrestricted };

struct Credential {
  std::string certPem;
  std::string keyPem;
};

struct CertificateRequest {
  std::string commonName = "gatepass test";
  Usage usage = Usage::Server;
  KeyKind key = KeyKind::Ecdsa;
  KeyForm form = KeyForm::Pkcs8;
  std::vector<std::string> dnsNames = {"localhost"};
  std::vector<std::string> ipAddresses = {"127.0.0.1"};
  long validFromSeconds = -3600;  // relative to now
  long validToSeconds = 86400;
};

class Authority {
 public:
  // A self-signed CA with an ECDSA P-256 key.
  explicit Authority(std::string name = "gatepass test CA");
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;
  ~Authority();

  const std::string& certPem() const { return certPem_; }

  Credential issue(const CertificateRequest& request) const;
  Credential server() const { return issue(CertificateRequest{}); }
  Credential client(KeyKind key, KeyForm form = KeyForm::Pkcs8) const;

 private:
  struct Keys;
  Keys* keys_;
  std::string certPem_;
};

// The CA most tests share, and an ECDSA client credential it issued: each made
// once per test process, on first use.
const Authority& authority();
const Credential& clientCredential();

// A fresh private key in PEM, unrelated to any certificate.
std::string newKeyPem(KeyKind key, KeyForm form = KeyForm::Pkcs8);

}  // namespace testsupport
