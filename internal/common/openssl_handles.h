// Owners for the OpenSSL objects that the client holds, so that each is freed
// exactly once on every path, and opensslError, which turns the failure that
// OpenSSL has queued on this thread into one line of our error text.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace common {

template <auto Free>
struct OpensslDeleter {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};

using X509Ptr = std::unique_ptr<X509, OpensslDeleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpensslDeleter<EVP_PKEY_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpensslDeleter<X509_STORE_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpensslDeleter<SSL_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OpensslDeleter<BIO_free_all>>;

// "context: reason" with the reason of the last error OpenSSL queued (or
// "unknown error"), and clears the queue so that no stale error is reported
// later.
std::string opensslError(std::string_view context);

// A new reference to the same object, for the places where OpenSSL takes
// ownership of what it is given.
X509Ptr sharedCopy(X509* certificate);
EvpPkeyPtr sharedCopy(EVP_PKEY* key);

}  // namespace common
