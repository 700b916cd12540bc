/*
 * Turns a stream of typed bytes into one secret entry. The loop in collectHiddenEntry asks the
 * given key map what each byte does, then adds it, drops a whole character, skips it or ends the
 * entry. The two maps differ in which bytes erase, which complete and whether one stands for the
 * end of input.
 */
#include "internal/common/hidden_entry.h"

#include "internal/vpnproto/utf8.h"

namespace common {
namespace {

// The length of the last character of the bytes: a well-formed UTF-8
// sequence of two to four bytes that ends them, or else the last byte alone.
std::size_t lastCharacterLength(std::string_view bytes) {
  // A length counts only if the decoder uses exactly that many bytes. With e5 af 86 at the end, af
  // 86 is no sequence but all three bytes are, so the result is 3.
  for (std::size_t length = 2; length <= 4 && length <= bytes.size(); ++length) {
    if (vpnproto::decodeUtf8(bytes.substr(bytes.size() - length)).length == length) return length;
  }
  return bytes.empty() ? 0 : 1;
}

}  // namespace

KeyEffect consoleKey(unsigned char byte) {
  switch (byte) {
    case 0x08:
      return KeyEffect::Erase;
    case '\n':
      return KeyEffect::Ignore;
    case '\r':
      return KeyEffect::Complete;
    default:
      return KeyEffect::Collect;
  }
}

KeyEffect terminalKey(unsigned char byte) {
  switch (byte) {
    case 0x08:
    case 0x7F:
      return KeyEffect::Erase;
    case '\n':
    case '\r':
      return KeyEffect::Complete;
    case 0x04:
      return KeyEffect::EndOfInput;
    default:
      return KeyEffect::Collect;
  }
}

vpnproto::Result<SecretBuffer> collectHiddenEntry(Input& in, KeyMap keys) {
  SecretBuffer entry;
  auto endOfInput = [&]() -> vpnproto::Result<SecretBuffer> {
    if (entry.empty()) return vpnproto::fail("EOF");
    // The move is spelled out because entry is a captured variable here, which a return would not
    // move by itself.
    return std::move(entry);
  };
  for (;;) {
    char byte = 0;
    const ReadResult got = in.read(std::span<char>(&byte, 1));
    if (got.kind == ReadResult::Kind::End) return endOfInput();
    if (got.kind == ReadResult::Kind::Failed) return vpnproto::fail(got.error);
    if (got.count == 0) continue;
    switch (keys(static_cast<unsigned char>(byte))) {
      case KeyEffect::Collect:
        entry.push_back(byte);
        break;
      case KeyEffect::Erase:
        entry.pop_back(lastCharacterLength(entry.view()));
        break;
      case KeyEffect::Ignore:
        break;
      case KeyEffect::Complete:
        // Enter with nothing collected succeeds with an empty entry, unlike the end of input.
        return entry;
      case KeyEffect::EndOfInput:
        return endOfInput();
    }
    byte = 0;
  }
}

}  // namespace common
