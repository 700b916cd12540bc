// trustRoots builds the store of certificates that the server's chain must
// lead to. Given CA text, only the certificates in it are trusted: each
// CERTIFICATE block without PEM headers that parses as X.509; other blocks are
// passed over silently, and text that yields none is "invalid server CA".
// Without CA text the operating system's trusted roots apply.
#pragma once

#include <string_view>

#include "internal/common/openssl_handles.h"
#include "internal/vpnproto/error.h"

namespace vpnclient {

vpnproto::Result<common::X509StorePtr> trustRoots(std::string_view serverCA);

}  // namespace vpnclient
