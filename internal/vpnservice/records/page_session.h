// Sign-in sessions of the records page. A session is 32 random bytes that
// only the browser holds, as 64 hex digits in a cookie; the store keeps only
// the SHA-256 of those bytes, so what the store holds lets no one in.
//
// The cookie is `__Host-` prefixed, Secure, HttpOnly, SameSite=Strict and
// Path=/, so the browser sends it only over HTTPS to this origin, never
// across sites, and no script reads it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"

namespace vpnservice {

inline constexpr std::string_view kSessionCookieName = "__Host-gatepass-records";

struct SessionToken {
  std::string cookieValue;  // 64 lower-case hex digits
  std::string hash;         // the hex SHA-256 of the 32 bytes: what the store keeps
};

// A fresh token from the system's random source.
vpnproto::Result<SessionToken> newSessionToken();

// The hash the store keeps for a cookie value, or none when the value is not
// 64 hex digits.
std::optional<std::string> sessionTokenHash(std::string_view cookieValue);

// The session cookie's value in a Cookie header, or none when there is none.
// A header that names it twice gives none: which one the browser meant
// cannot be told.
std::optional<std::string_view> sessionCookieValue(std::string_view cookieHeader);

// Set-Cookie values: one that sets the session for maxAge, one that ends it.
std::string sessionCookie(std::string_view cookieValue, std::chrono::seconds maxAge);
std::string endedSessionCookie();

}  // namespace vpnservice
