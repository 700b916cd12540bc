#include "internal/vpnclient/trust_store.h"

#include <openssl/err.h>

#include "internal/vpnclient/pem_blocks.h"
#include "internal/vpnclient/system_trust.h"

namespace vpnclient {

vpnproto::Result<common::X509StorePtr> trustRoots(std::string_view serverCA) {
  common::X509StorePtr store(X509_STORE_new());
  if (!store) return vpnproto::fail(common::opensslError("making the trust store"));
  if (serverCA.empty()) {
    if (vpnproto::Status failed = addSystemRoots(store.get())) return std::unexpected(*failed);
    return store;
  }
  int added = 0;
  for (const PemBlock& block : pemBlocks(serverCA)) {
    if (block.type != "CERTIFICATE" || block.hasHeaders) continue;
    const auto* der = reinterpret_cast<const unsigned char*>(block.bytes.data());
    common::X509Ptr certificate(d2i_X509(nullptr, &der, static_cast<long>(block.bytes.size())));
    const bool whole =
        der == reinterpret_cast<const unsigned char*>(block.bytes.data()) + block.bytes.size();
    if (certificate && whole && X509_STORE_add_cert(store.get(), certificate.get()) == 1) {
      ++added;
    }
  }
  ERR_clear_error();
  if (added == 0) return vpnproto::fail("invalid server CA");
  return store;
}

}  // namespace vpnclient
