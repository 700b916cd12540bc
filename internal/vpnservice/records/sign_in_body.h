// The body of a records page sign-in, read strictly: an HTML form
// (application/x-www-form-urlencoded) or a JSON object, holding exactly the
// two members "emp_no" and "password", each once, each a non-empty text of
// bounded length, nothing else. Anything looser is refused rather than
// guessed at: a body that two readers could read two ways is a body to
// refuse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"

namespace vpnservice {

inline constexpr std::size_t kMaxEmpNoBytes = 64;
inline constexpr std::size_t kMaxPasswordBytes = 1024;

enum class SignInBodyKind { kForm, kJson };

// The kind a Content-Type names (its parameters, such as a charset of
// UTF-8, allowed), or none for another type.
std::optional<SignInBodyKind> signInBodyKind(std::string_view contentType);

// The fields of a sign-in. The owner wipes the password.
struct SignInFields {
  std::string empNo;
  std::string password;
};

// Reads the body; every copy of the password it made on the way is wiped,
// whether it succeeds or not.
vpnproto::Result<SignInFields> readSignInBody(SignInBodyKind kind, std::string_view body);

}  // namespace vpnservice
