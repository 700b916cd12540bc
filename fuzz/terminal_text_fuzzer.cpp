// terminalText and the UTF-8 routines against the independent model: the
// output is the input with each malformed byte turned into U+FFFD and every
// control character removed, so it is always well-formed UTF-8 without
// control characters, and well-formed input without them comes back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/utf8_model.h"
#include "internal/common/terminal_text.h"
#include "internal/vpnproto/utf8.h"

namespace {

bool isControl(char32_t cp) { return fuzz::modelIsControl(cp); }

// decodeUtf8 at every position where the model sees a sequence start.
void checkDecoding(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string_view rest = bytes.substr(i);
    const vpnproto::Utf8Char got = vpnproto::decodeUtf8(rest);
    const std::size_t length = fuzz::modelSequenceLength(rest);
    fuzz::fuzzCheck(got.length == length, "decodeUtf8 length differs from the model", rest);
    if (length > 0) {
      fuzz::fuzzCheck(got.codePoint == fuzz::modelCodePoint(rest, length),
                      "decodeUtf8 code point differs from the model", rest);
      std::string encoded;
      vpnproto::appendUtf8(encoded, got.codePoint);
      fuzz::fuzzCheck(encoded == rest.substr(0, length), "appendUtf8 does not give the bytes back",
                      rest);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string shown = common::terminalText(input);
  fuzz::fuzzCheck(shown == fuzz::modelClean(input, true), "terminalText differs from the model",
                  input);
  fuzz::fuzzCheck(fuzz::modelWellFormed(shown), "terminalText output is not well-formed", shown);
  fuzz::fuzzCheck(!fuzz::modelHasControl(shown), "terminalText output holds a control character",
                  shown);
  if (fuzz::modelWellFormed(input) && !fuzz::modelHasControl(input)) {
    fuzz::fuzzCheck(shown == input, "terminalText changed clean text", input);
  }
  fuzz::fuzzCheck(common::terminalText(shown) == shown, "terminalText is not idempotent", shown);

  fuzz::fuzzCheck(vpnproto::wellFormedUtf8(input) == fuzz::modelClean(input),
                  "wellFormedUtf8 differs from the model", input);
  fuzz::fuzzCheck(vpnproto::wellFormedUtf8(input, isControl) == shown,
                  "wellFormedUtf8 dropping controls differs from terminalText", input);
  checkDecoding(input);
  return 0;
}
