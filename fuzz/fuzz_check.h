// fuzzCheck stops a fuzz target on a broken property: it prints what broke
// and the bytes involved, then traps, so that libFuzzer keeps the input as a
// crash. Texts are shown escaped, since fuzz inputs hold any byte.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace fuzz {

// The bytes with everything outside printable ASCII as \xHH.
inline std::string escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] inline void broken(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "broken property: %.*s\n  %s\n", static_cast<int>(what.size()), what.data(),
               escaped(detail).c_str());
  __builtin_trap();
}

inline void fuzzCheck(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) broken(what, detail);
}

}  // namespace fuzz
