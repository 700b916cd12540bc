// UTF-16 text from Windows services turned into UTF-8. Each wchar_t holds one
// UTF-16 unit. A surrogate pair becomes its character; an unpaired surrogate
// comes out in its three-byte form, which is not well-formed UTF-8, so that
// terminalText later turns each of its bytes into U+FFFD instead of the text
// silently changing here.
#pragma once

#include <string>
#include <string_view>

namespace common {

std::string utf8FromUtf16(std::wstring_view units);

// UTF-8 for a Windows service that takes UTF-16 (WriteConsoleW, the
// certificate policy's server name). Each byte that is not part of a
// well-formed sequence becomes U+FFFD.
std::wstring utf16FromUtf8(std::string_view text);

// The same conversion for units that arrive in pieces, as console reads
// bring them: a high surrogate at the end of one piece waits for the low
// surrogate that may begin the next.
class Utf16Decoder {
 public:
  // Appends the UTF-8 of the units to out, holding back a high surrogate at
  // their end.
  void decode(std::wstring_view units, std::string& out);
  // Appends a held-back surrogate, in its three-byte form.
  void finish(std::string& out);

 private:
  char16_t pendingHigh_ = 0;
};

}  // namespace common
