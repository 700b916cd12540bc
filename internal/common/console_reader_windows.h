// ConsoleReader reads a Windows console as wide characters (ReadConsoleW)
// and hands the text out as UTF-8, whatever the console's code page. UTF-8
// bytes that do not fit the caller's buffer wait for the next read, and a
// surrogate pair split between two console reads is joined. Ctrl+Z at the
// start of a console read is the end of the input. Everything it held is
// wiped when it ends, since a password may pass through it.
#pragma once

#include <windows.h>

#include <string>

#include "internal/common/streams.h"
#include "internal/common/utf16_text.h"

namespace common {

class ConsoleReader : public Input {
 public:
  // The console handle stays the caller's.
  explicit ConsoleReader(HANDLE console);
  ConsoleReader(const ConsoleReader&) = delete;
  ConsoleReader& operator=(const ConsoleReader&) = delete;
  ~ConsoleReader() override;

  ReadResult read(std::span<char> buffer) override;
  HANDLE console() const { return console_; }

 private:
  // One console read of at most units wide characters into pending_.
  std::optional<ReadResult> readConsole(std::size_t units);

  HANDLE console_;
  Utf16Decoder decoder_;
  std::string pending_;  // UTF-8 not yet handed out
  bool ended_ = false;   // Ctrl+Z met; reported once pending_ is handed out
};

}  // namespace common
