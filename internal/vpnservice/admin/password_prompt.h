// PasswordPrompt reads the passwords an administrator gives a command: typed
// on a terminal, hidden (nothing is echoed, and one line feed is written
// after each entry), or otherwise one line each from standard input, taken
// as it is. Nothing is read twice and nothing is retried.
#pragma once

#include <string>

#include "internal/common/line_reader.h"
#include "internal/common/streams.h"
#include "internal/vpnproto/error.h"

namespace vpnservice {

class PasswordPrompt {
 public:
  // Reads nothing yet.
  explicit PasswordPrompt(common::Input& in);

  // Whether the passwords are typed on a terminal.
  bool typed() const { return typed_; }

  // The next password; the caller wipes it. An error when the input ends
  // first, or the terminal's error.
  vpnproto::Result<std::string> read(common::Output& out);

 private:
  common::Input& in_;
  common::LineReader lines_;
  const bool typed_;
};

}  // namespace vpnservice
