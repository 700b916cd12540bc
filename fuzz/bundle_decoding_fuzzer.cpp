// Bundle decoding: Base64 and then the JSON form into a Bundle. The first
// byte chooses the input's role: the bundle text itself, so that the Base64
// rules are judged against the independent model; or JSON bytes that the
// target encodes (wrapped into lines by LF or CR LF, as builds may write it),
// so that the JSON decoding is reached on every run. An accepted bundle holds
// well-formed UTF-8 only and survives encoding and decoding again unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/base64_model.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/utf8_model.h"
#include "internal/vpnclient/bundle_decoding.h"
#include "internal/vpnproto/base64.h"
#include "internal/vpnproto/bundle_json.h"

namespace {

// The Base64 text wrapped into lines of 76 characters.
std::string wrapped(std::string_view text, std::string_view lineBreak) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 76) {
    if (i > 0) out += lineBreak;
    out += text.substr(i, 76);
  }
  return out;
}

void checkAccepted(const vpnproto::Bundle& bundle, std::string_view input) {
  for (const std::string* field :
       {&bundle.Endpoint, &bundle.Cert, &bundle.Key, &bundle.Version, &bundle.ServerCA}) {
    fuzz::fuzzCheck(fuzz::modelWellFormed(*field), "a bundle field is not well-formed UTF-8",
                    input);
  }
  const std::string json = vpnproto::encodeBundle(bundle);
  fuzz::fuzzCheck(vpnproto::decodeBundleJson(json) == bundle,
                  "encodeBundle does not decode back to the bundle", json);
  fuzz::fuzzCheck(vpnclient::decodeBundle(vpnproto::encodeBase64(json)) == bundle,
                  "the encoded bundle text does not decode back to the bundle", json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned char role = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string text;
  if (role % 3 == 0) {
    text = rest;
  } else {
    const std::string encoded = vpnproto::encodeBase64(rest);
    fuzz::fuzzCheck(vpnproto::decodeBase64(encoded) == std::optional<std::string>(rest),
                    "Base64 does not decode back to the bytes", rest);
    text = wrapped(encoded, role % 3 == 1 ? "\n" : "\r\n");
  }

  const std::optional<std::string> bytes = fuzz::modelDecodeBase64(text);
  fuzz::fuzzCheck(vpnproto::decodeBase64(text) == bytes, "decodeBase64 differs from the model",
                  text);

  const std::optional<vpnproto::Bundle> bundle = vpnclient::decodeBundle(text);
  std::optional<vpnproto::Bundle> expected;
  if (bytes && !bytes->empty()) {
    if (auto json = vpnproto::decodeBundleJson(*bytes)) expected = *json;
  }
  fuzz::fuzzCheck(bundle == expected, "decodeBundle differs from Base64 then JSON", text);
  if (bundle) checkAccepted(*bundle, text);
  return 0;
}
