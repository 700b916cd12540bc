/*
 * Prepares text for a terminal by dropping control characters, line feeds and tabs included, and
 * replacing undecodable bytes.
 */
#include "internal/vpnclient/terminal_text.h"

#include "internal/vpnproto/utf8.h"

namespace vpnclient {

namespace {
bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
}  // namespace

std::string terminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const vpnproto::Utf8Char ch = vpnproto::decodeUtf8(text);
    if (ch.length == 0) {
      out += vpnproto::kReplacementCharacter;
      text.remove_prefix(1);
      continue;
    }
    // Only the control character itself goes: ESC followed by [31m leaves [31m as plain text.
    if (!isControl(ch.codePoint)) out.append(text.substr(0, ch.length));
    text.remove_prefix(ch.length);
  }
  return out;
}

}  // namespace vpnclient
