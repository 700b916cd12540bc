// PasswordHash is how the service stores a password: PBKDF2-HMAC-SHA256 over
// the password with a random 16-byte salt, kept as one text,
//   pbkdf2-sha256$<iterations>$<salt, Base64>$<32-byte hash, Base64>
// Checking a password recomputes the hash with the stored salt and iteration
// count and compares in constant time, so the time taken says nothing about
// how much of the password was right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/settings.h"

namespace vpnservice {

struct PasswordHash {
  std::uint32_t iterations = 0;
  std::string salt;
  std::string hash;
};

// A new hash of the password with a fresh random salt.
vpnproto::Result<PasswordHash> hashPassword(std::string_view password, std::uint32_t iterations);

// The stored text and back.
std::string formatPasswordHash(const PasswordHash& hash);
vpnproto::Result<PasswordHash> parsePasswordHash(std::string_view text);

// Whether the password gives the stored hash. The work is the same whether
// it does or not.
bool passwordMatches(const PasswordHash& stored, std::string_view password);

}  // namespace vpnservice
