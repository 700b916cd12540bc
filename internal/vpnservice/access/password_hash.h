// PasswordHash is how the service stores a password, as one text in one of
// two schemes, told apart by how the text begins:
//   argon2id       argon2id_hash.h's encoded form, what new hashes are
//                  once the store writes Argon2id (store.h)
//   pbkdf2-sha256  pbkdf2-sha256$<iterations>$<salt, Base64>$<32-byte hash,
//                  Base64>: PBKDF2-HMAC-SHA256 with a random 16-byte salt,
//                  what earlier versions wrote and still check
// Checking a password recomputes the hash with the stored salt and cost and
// compares in constant time, so the time taken says nothing about how much
// of the password was right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

struct PasswordHash {
  PasswordScheme scheme = PasswordScheme::kPbkdf2Sha256;
  std::uint32_t iterations = 0;  // pbkdf2-sha256
  std::string salt;              // pbkdf2-sha256: the bytes
  std::string hash;              // pbkdf2-sha256: the bytes
  Argon2Cost argon2;             // argon2id
  std::string encoded;           // argon2id: the text as stored, which libsodium checks
};

// A new hash of the password with a fresh random salt: PBKDF2 of the
// iterations, or Argon2id of the cost.
vpnproto::Result<PasswordHash> hashPassword(std::string_view password, std::uint32_t iterations);
vpnproto::Result<PasswordHash> hashPassword(std::string_view password, Argon2Cost cost);

// The stored text and back.
std::string formatPasswordHash(const PasswordHash& hash);
vpnproto::Result<PasswordHash> parsePasswordHash(std::string_view text);

// Whether the password gives the stored hash. The work is the same whether
// it does or not.
bool passwordMatches(const PasswordHash& stored, std::string_view password);

// What checking the hash costs, in its scheme's own unit: PBKDF2's
// iterations, or Argon2id's KiB times passes. Comparable within a scheme.
std::uint64_t hashWork(const PasswordHash& stored);
std::uint64_t hashWork(Argon2Cost cost);

// Whether an admitted password's hash should be replaced by an Argon2id one
// of the cost: it is PBKDF2, or Argon2id of less work. A hash of more work
// stays, so instances whose costs differ never rehash one another's.
bool needsRehash(const PasswordHash& stored, Argon2Cost cost);

}  // namespace vpnservice
