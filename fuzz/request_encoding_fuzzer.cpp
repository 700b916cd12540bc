// Request encoding: whatever bytes the fields hold, encodeRequest writes
// compact JSON in well-formed UTF-8 without raw control bytes, "<", ">", "&",
// U+2028 or U+2029, and our JSON reader reads it back, every byte used, to
// the cleaned texts: each byte outside a well-formed UTF-8 sequence becomes
// U+FFFD, everything else is unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/utf8_model.h"
#include "internal/vpnproto/json_binding.h"
#include "internal/vpnproto/record_fields.h"
#include "internal/vpnproto/request_encoding.h"

namespace {

std::array<std::string*, 12> textsOf(vpnproto::Request& request) {
  vpnproto::Device& device = request.Device;
  return {&request.Action,  &device.OS,         &device.Arch,   &device.Hostname,
          &device.Username, &device.Name,       &device.UID,    &device.GID,
          &device.Uname,    &request.Challenge, &request.EmpNo, &request.Password};
}

bool writtenSafely(std::string_view json) {
  for (unsigned char c : json) {
    if (c < 0x20 || c == '<' || c == '>' || c == '&') return false;
  }
  return json.find("\xE2\x80\xA8") == std::string_view::npos &&
         json.find("\xE2\x80\xA9") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  vpnproto::Request request;
  vpnproto::Request cleaned;
  const auto fields = textsOf(request);
  const auto cleanedFields = textsOf(cleaned);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    *fields[i] = provider.ConsumeRandomLengthString();
    *cleanedFields[i] = fuzz::modelClean(*fields[i]);
  }

  const std::string json = vpnproto::encodeRequest(request);
  fuzz::fuzzCheck(json.starts_with("{\"action\":\"") && json.ends_with("}"),
                  "the request is not an object that opens with its action", json);
  fuzz::fuzzCheck(fuzz::modelWellFormed(json), "the request JSON is not well-formed UTF-8", json);
  fuzz::fuzzCheck(writtenSafely(json), "the request JSON holds a byte that must be escaped", json);

  vpnproto::Request back;
  vpnproto::JsonRecordReader reader(vpnproto::jsonFields(back));
  const std::size_t used = reader.feed(json);
  const vpnproto::Status error = reader.end();
  fuzz::fuzzCheck(!error, "our reader refuses the request JSON", error ? error->text : json);
  fuzz::fuzzCheck(used == json.size(), "the request JSON has bytes after its value", json);
  fuzz::fuzzCheck(back == cleaned, "the request does not read back to the cleaned texts", json);
  return 0;
}
