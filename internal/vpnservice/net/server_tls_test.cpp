#include "internal/vpnservice/net/server_tls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "internal/common/openssl_handles.h"
#include "internal/vpnservice/net/network.h"
#include "tests/support/served_listener.h"
#include "tests/support/test_pki.h"

namespace vpnservice {
namespace {

using testsupport::authority;
using testsupport::KeyKind;

// A listener with the TLS settings given, on a free loopback port, on
// network threads of its own.
class TlsListener {
 public:
  explicit TlsListener(TlsContextPtr context)
      : tls_(std::move(context)), served_({}, {"test", &tls_, {}, [](Refusal refusal) {
                                                 return jsonAnswer(statusOf(refusal), "{}");
                                               }}) {}
  int port() const { return served_.port(); }

 private:
  CurrentTls tls_;
  testsupport::ServedListener served_;
};

using common::SslCtxPtr;
using SslPtr = std::unique_ptr<SSL, common::OpensslDeleter<SSL_free>>;

// A client that offers everything OpenSSL knows, whatever its security.
SslCtxPtr anythingClient() {
  SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_security_level(context.get(), 0);
  SSL_CTX_set_cipher_list(context.get(), "ALL:COMPLEMENTOFALL");
  const testsupport::Credential& client = testsupport::clientCredential();
  common::BioPtr certificate(BIO_new_mem_buf(client.certPem.data(), -1));
  common::BioPtr key(BIO_new_mem_buf(client.keyPem.data(), -1));
  common::X509Ptr x509(PEM_read_bio_X509(certificate.get(), nullptr, nullptr, nullptr));
  common::EvpPkeyPtr pkey(PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr));
  SSL_CTX_use_certificate(context.get(), x509.get());
  SSL_CTX_use_PrivateKey(context.get(), pkey.get());
  return context;
}

// Every TLS 1.2 suite the client knows, by OpenSSL's name.
std::vector<std::string> tls12Suites() {
  const SslCtxPtr context = anythingClient();
  const SslPtr ssl(SSL_new(context.get()));
  std::vector<std::string> names;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl.get());
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    if (std::string_view(SSL_CIPHER_get_version(cipher)) != "TLSv1.3") {
      names.push_back(SSL_CIPHER_get_name(cipher));
    }
  }
  return names;
}

// Whether a handshake that offers this one suite alone succeeds.
bool accepts(int port, const std::string& suite, bool tls13) {
  const SslCtxPtr context = anythingClient();
  if (tls13) {
    SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(context.get(), suite.c_str());
  } else {
    SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context.get(), (suite + ":@SECLEVEL=0").c_str());
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  const SslPtr ssl(SSL_new(context.get()));
  SSL_set_fd(ssl.get(), fd);
  const bool handshaken = SSL_connect(ssl.get()) == 1;
  ::close(fd);
  return handshaken;
}

std::string acceptedOf(int port, const std::vector<std::string>& suites, bool tls13) {
  std::string accepted;
  for (const std::string& suite : suites) {
    if (accepts(port, suite, tls13)) accepted += suite + "\n";
  }
  return accepted;
}

ServerCredentials credentials(KeyKind key) {
  testsupport::CertificateRequest request;
  request.key = key;
  const testsupport::Credential server = authority().issue(request);
  return {server.certPem, server.keyPem, authority().certPem()};
}

TEST(ServerTls, OffersOnlyForwardSecretAeadSuitesUnderTls12OnBothListeners) {
  const std::vector<std::string> suites = tls12Suites();
  ASSERT_GT(suites.size(), 50u);  // CBC, CCM, ARIA, Camellia, static RSA, DHE, PSK, …
  struct {
    std::string_view name;
    vpnproto::Result<TlsContextPtr> context;
    std::string accepted;
  } cases[] = {
      {"access, ECDSA key", accessTlsContext(credentials(KeyKind::Ecdsa)),
       "ECDHE-ECDSA-AES256-GCM-SHA384\nECDHE-ECDSA-CHACHA20-POLY1305\n"
       "ECDHE-ECDSA-AES128-GCM-SHA256\n"},
      {"records, ECDSA key", pageTlsContext(credentials(KeyKind::Ecdsa)),
       "ECDHE-ECDSA-AES256-GCM-SHA384\nECDHE-ECDSA-CHACHA20-POLY1305\n"
       "ECDHE-ECDSA-AES128-GCM-SHA256\n"},
      {"records, RSA key", pageTlsContext(credentials(KeyKind::Rsa)),
       "ECDHE-RSA-AES256-GCM-SHA384\nECDHE-RSA-CHACHA20-POLY1305\nECDHE-RSA-AES128-GCM-SHA256\n"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.context) << c.context.error().text;
    TlsListener listener(std::move(*c.context));
    EXPECT_EQ(acceptedOf(listener.port(), suites, false), c.accepted) << c.name;
    // TLS 1.3 has AEAD suites only, and keeps all three.
    EXPECT_EQ(acceptedOf(listener.port(),
                         {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                          "TLS_CHACHA20_POLY1305_SHA256", "TLS_AES_128_CCM_SHA256"},
                         true),
              "TLS_AES_128_GCM_SHA256\nTLS_AES_256_GCM_SHA384\nTLS_CHACHA20_POLY1305_SHA256\n")
        << c.name;
  }
}

}  // namespace
}  // namespace vpnservice
