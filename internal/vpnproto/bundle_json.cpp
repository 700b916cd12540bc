#include "internal/vpnproto/bundle_json.h"

#include "internal/vpnproto/json_binding.h"
#include "internal/vpnproto/json_writer.h"
#include "internal/vpnproto/record_fields.h"

namespace vpnproto {

Result<Bundle> decodeBundleJson(std::string_view bytes) {
  Bundle bundle;
  JsonRecordReader reader(jsonFields(bundle));
  const std::string_view rest = bytes.substr(reader.feed(bytes));
  if (Status error = reader.end()) return fail(error->text);
  if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    return fail("bytes after the JSON value");
  }
  return bundle;
}

std::string encodeBundle(const Bundle& bundle) {
  JsonWriter json(64 + 6 * (bundle.Endpoint.size() + bundle.Cert.size() + bundle.Key.size() +
                            bundle.Version.size() + bundle.ServerCA.size()));
  json.text("endpoint", bundle.Endpoint);
  json.text("cert", bundle.Cert);
  json.text("key", bundle.Key);
  json.text("version", bundle.Version);
  json.textUnlessEmpty("server_ca", bundle.ServerCA);
  return std::move(json).finish();
}

}  // namespace vpnproto
