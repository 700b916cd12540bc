#include "internal/vpnservice/net/server_tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <vector>

#include "internal/common/openssl_handles.h"
#include "internal/vpnservice/net/tls_context.h"

namespace vpnservice {

void TlsContextFree::operator()(TlsContext* context) const { delete context; }

namespace {

// Under TLS 1.2, the suites of the widely used "intermediate" server
// profile less its DHE ones: an ECDHE key exchange, for forward secrecy, and
// AES-GCM or ChaCha20-Poly1305, each of which authenticates what it
// decrypts. CBC suites are left out: their MAC-then-encrypt padding is what
// timing attacks such as LUCKY13 read. Every client of the last ten years
// has one of these; TLS 1.3's suites are all of this kind already.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Sessions of one listener resume only there.
constexpr unsigned char kAccessSessionContext[] = "gatepass-service access";
constexpr unsigned char kPageSessionContext[] = "gatepass-service records";

// Every certificate of a PEM text, in order; none when a block does not parse.
std::vector<common::X509Ptr> certificates(std::string_view pem) {
  common::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::vector<common::X509Ptr> found;
  while (bio) {
    common::X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) break;
    found.push_back(std::move(certificate));
  }
  // The loop ends at the text's end ("no start line") or at a damaged block.
  const unsigned long error = ERR_peek_last_error();
  if (ERR_GET_LIB(error) != ERR_LIB_PEM || ERR_GET_REASON(error) != PEM_R_NO_START_LINE) {
    found.clear();
  }
  ERR_clear_error();
  return found;
}

common::EvpPkeyPtr privateKey(std::string_view pem) {
  common::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return common::EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

vpnproto::Result<TlsContextPtr> serverContext(const ServerCredentials& credentials,
                                              const unsigned char* sessionContext,
                                              std::size_t sessionContextLength) {
  const std::vector<common::X509Ptr> chain = certificates(credentials.CertPem);
  if (chain.empty()) return vpnproto::fail("server certificate: no certificate in PEM form");
  const common::EvpPkeyPtr key = privateKey(credentials.KeyPem);
  if (!key) return vpnproto::fail(common::opensslError("server key"));
  TlsContextPtr context(new TlsContext);
  SSL_CTX* native = context->asio.native_handle();
  if (SSL_CTX_use_certificate(native, chain.front().get()) != 1 ||
      SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
    return vpnproto::fail(common::opensslError("server certificate and key"));
  }
  bool ok = SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(native, kTls12Suites) == 1 &&
            SSL_CTX_set_session_id_context(native, sessionContext,
                                           static_cast<unsigned int>(sessionContextLength)) == 1;
  for (std::size_t i = 1; ok && i < chain.size(); ++i) {
    ok = SSL_CTX_add1_chain_cert(native, chain[i].get()) == 1;
  }
  if (!ok) return vpnproto::fail(common::opensslError("TLS setup"));
  SSL_CTX_set_options(
      native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_CLEANSE_PLAINTEXT);
  // The certificates presented are the certificate file's, as its owner
  // wrote it. Left to itself OpenSSL builds a chain at every handshake from
  // the verifying store, which on the access listener holds the client CAs:
  // a signature check per handshake, and the client CA sent to every client
  // that has its own trust anchor already.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_NO_AUTO_CHAIN);
  return context;
}

}  // namespace

vpnproto::Result<TlsContextPtr> accessTlsContext(const ServerCredentials& credentials) {
  vpnproto::Result<TlsContextPtr> context =
      serverContext(credentials, kAccessSessionContext, sizeof kAccessSessionContext - 1);
  if (!context) return context;
  const std::vector<common::X509Ptr> cas = certificates(credentials.ClientCaPem);
  if (cas.empty()) return vpnproto::fail("client CA: no certificate");
  common::X509StorePtr roots(X509_STORE_new());
  if (!roots) return vpnproto::fail(common::opensslError("TLS setup"));
  SSL_CTX* native = (*context)->asio.native_handle();
  for (const common::X509Ptr& ca : cas) {
    // Name the acceptable issuers, so that a client holding several
    // certificates knows which one to present.
    if (X509_STORE_add_cert(roots.get(), ca.get()) != 1 ||
        SSL_CTX_add_client_CA(native, ca.get()) != 1) {
      return vpnproto::fail(common::opensslError("TLS setup"));
    }
  }
  X509_VERIFY_PARAM_set_purpose(SSL_CTX_get0_param(native), X509_PURPOSE_SSL_CLIENT);
  SSL_CTX_set_cert_store(native, roots.release());
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // No TLS 1.3 session tickets: each run of the client is a process of its
  // own that never resumes a session, and each ticket cost a copy of the
  // session, its client certificate decoded again, for nothing.
  if (SSL_CTX_set_num_tickets(native, 0) != 1)
    return vpnproto::fail(common::opensslError("TLS setup"));
  return context;
}

vpnproto::Result<TlsContextPtr> pageTlsContext(const ServerCredentials& credentials) {
  return serverContext(credentials, kPageSessionContext, sizeof kPageSessionContext - 1);
}

}  // namespace vpnservice
