/*
 * Builds error text from OpenSSL's queue and makes owning handles that share an existing object.
 */
#include "internal/common/openssl_handles.h"

#include <openssl/err.h>

namespace common {

std::string opensslError(std::string_view context) {
  const unsigned long code = ERR_peek_last_error();
  // The reason is null for a code OpenSSL has no text for, hence the second check below.
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  ERR_clear_error();
  std::string text(context);
  text += ": ";
  text += reason != nullptr ? reason : "unknown error";
  return text;
}

X509Ptr sharedCopy(X509* certificate) {
  // The new owner frees the reference added here, so the caller's own stays valid.
  X509_up_ref(certificate);
  return X509Ptr(certificate);
}

EvpPkeyPtr sharedCopy(EVP_PKEY* key) {
  EVP_PKEY_up_ref(key);
  return EvpPkeyPtr(key);
}

}  // namespace common
