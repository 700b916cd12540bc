/*
 * Builds the TLS server contexts for two kinds of listener: one that admits only clients with a
 * certificate issued under the given CA, and one that asks for none. Both start from the same
 * base, which loads the server's chain and key and sets the protocol rules; the access context
 * then adds the client checks. On failure the caller gets an error text and no context.
 */
#include "internal/vpnservice/server_tls.h"

#include <openssl/ssl.h>

#include "internal/vpnclient/key_pair.h"
#include "internal/vpnclient/openssl_handles.h"
#include "internal/vpnclient/trust_store.h"

namespace vpnservice {

namespace {

// Sessions of one listener resume only there.
constexpr unsigned char kAccessSessionContext[] = "gatepass-service access";
constexpr unsigned char kPageSessionContext[] = "gatepass-service records";

vpnproto::Result<std::unique_ptr<TlsContext>> serverContext(const ServerCredentials& credentials,
                                                            const unsigned char* sessionContext,
                                                            std::size_t sessionContextLength) {
  vpnproto::Result<vpnclient::KeyPair> pair =
      vpnclient::loadKeyPair(credentials.CertPem, credentials.KeyPem);
  if (!pair) return vpnproto::fail("server certificate and key: " + pair.error().text);
  auto context = std::make_unique<TlsContext>(TlsContext::tls_server);
  SSL_CTX* native = context->native_handle();
  // The certificate goes in before the key, because OpenSSL then refuses a key of the same type
  // that does not match it. The chain of && stops at the first failure, so no later setup call
  // runs after it.
  bool ok = SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) == 1 &&
            SSL_CTX_use_certificate(native, pair->chain.front().get()) == 1 &&
            SSL_CTX_use_PrivateKey(native, pair->key.get()) == 1 &&
            SSL_CTX_set_session_id_context(native, sessionContext,
                                           static_cast<unsigned int>(sessionContextLength)) == 1;
  // The first certificate is already loaded as the server's own, so a chain of three adds those at
  // 1 and 2. add1 takes its own reference, and pair can release its own on return.
  for (std::size_t i = 1; ok && i < pair->chain.size(); ++i) {
    ok = SSL_CTX_add1_chain_cert(native, pair->chain[i].get()) == 1;
  }
  if (!ok) return vpnproto::fail(vpnclient::opensslError("TLS setup"));
  SSL_CTX_set_options(
      native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_CLEANSE_PLAINTEXT);
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  return context;
}

}  // namespace

vpnproto::Result<std::unique_ptr<TlsContext>> accessTlsContext(
    const ServerCredentials& credentials) {
  vpnproto::Result<std::unique_ptr<TlsContext>> context =
      serverContext(credentials, kAccessSessionContext, sizeof kAccessSessionContext - 1);
  if (!context) return context;
  if (credentials.ClientCaPem.empty()) return vpnproto::fail("client CA: no certificate");
  vpnproto::Result<vpnclient::X509StorePtr> roots = vpnclient::trustRoots(credentials.ClientCaPem);
  if (!roots) return vpnproto::fail("client CA: no certificate");
  SSL_CTX* native = (*context)->native_handle();
  // Name the acceptable issuers, so that a client holding several
  // certificates knows which one to present.
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(roots->get());
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    // A store can also hold CRLs, for which this returns null.
    X509* ca = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (ca != nullptr && SSL_CTX_add_client_CA(native, ca) != 1) {
      return vpnproto::fail(vpnclient::opensslError("TLS setup"));
    }
  }
  X509_VERIFY_PARAM_set_purpose(SSL_CTX_get0_param(native), X509_PURPOSE_SSL_CLIENT);
  // The context takes ownership of the store, hence release(); a store still owned by roots would
  // be freed twice.
  SSL_CTX_set_cert_store(native, roots->release());
  // SSL_VERIFY_PEER alone lets a client without a certificate through; the second flag fails its
  // handshake.
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return context;
}

vpnproto::Result<std::unique_ptr<TlsContext>> pageTlsContext(const ServerCredentials& credentials) {
  return serverContext(credentials, kPageSessionContext, sizeof kPageSessionContext - 1);
}

}  // namespace vpnservice
