#include "internal/vpnclient/bundle_decoding.h"

#include "internal/vpnproto/base64.h"
#include "internal/vpnproto/bundle_json.h"

namespace vpnclient {

std::optional<vpnproto::Bundle> decodeBundle(std::string_view bundleText) {
  const std::optional<std::string> json = vpnproto::decodeBase64(bundleText);
  if (!json || json->empty()) return std::nullopt;
  vpnproto::Result<vpnproto::Bundle> bundle = vpnproto::decodeBundleJson(*json);
  if (!bundle) return std::nullopt;
  return std::move(*bundle);
}

}  // namespace vpnclient
