// The TLS side of the listeners: the server's certificate chain and key,
// TLS 1.2 or newer, and under TLS 1.2 only suites with forward secrecy and
// authenticated encryption (ECDHE with AES-GCM or ChaCha20-Poly1305). The
// access listener also requires a client certificate that leads to the
// client CA and is fit for client authentication, or the handshake fails
// and no request is read; the records listener asks for none, so a browser
// reaches it.
//
// Both set a session-id context, so a TLS 1.2 client that resumes a session
// is served, and release their buffers on idle connections, so that an idle
// connection costs little memory. The access listener sends no TLS 1.3
// session tickets: the client never resumes.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "internal/vpnproto/error.h"

namespace vpnservice {

// All three as PEM texts.
struct ServerCredentials {
  std::string CertPem;
  std::string KeyPem;
  std::string ClientCaPem;
};

// A listener's TLS settings; what it holds is the network side's own
// (tls_context.h).
struct TlsContext;
struct TlsContextFree {
  void operator()(TlsContext* context) const;
};
using TlsContextPtr = std::unique_ptr<TlsContext, TlsContextFree>;

// The access listener's: client certificates from ClientCaPem required.
vpnproto::Result<TlsContextPtr> accessTlsContext(const ServerCredentials& credentials);

// The records page's: the same server certificate, no client certificate.
vpnproto::Result<TlsContextPtr> pageTlsContext(const ServerCredentials& credentials);

// The TLS settings a listener gives each connection it accepts. Replacing
// them (a reload) changes what the connections accepted afterwards get; a
// connection keeps the settings it started with until it ends.
class CurrentTls {
 public:
  explicit CurrentTls(TlsContextPtr context) : context_(std::move(context)) {}
  CurrentTls(const CurrentTls&) = delete;
  CurrentTls& operator=(const CurrentTls&) = delete;

  std::shared_ptr<TlsContext> get() const {
    std::lock_guard lock(mutex_);
    return context_;
  }
  void replace(TlsContextPtr context) {
    std::shared_ptr<TlsContext> replaced(std::move(context));
    std::lock_guard lock(mutex_);
    context_.swap(replaced);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<TlsContext> context_;
};

}  // namespace vpnservice
