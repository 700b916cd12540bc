#include "internal/common/terminal_text.h"

#include "internal/vpnproto/utf8.h"

namespace common {

namespace {
bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
}  // namespace

std::string terminalText(std::string_view text) {
  return vpnproto::wellFormedUtf8(text, isControl);
}

}  // namespace common
