// Error is the program's error value: a text that travels back to the caller
// unchanged. Operations return it instead of throwing; no exception crosses
// the vpnproto or vpnclient interfaces.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace vpnproto {

struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};

// A result or the error that prevented it.
template <class T>
using Result = std::expected<T, Error>;

// No value on success, the error otherwise.
using Status = std::optional<Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace vpnproto
