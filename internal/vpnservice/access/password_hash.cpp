#include "internal/vpnservice/access/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

#include "internal/common/openssl_handles.h"
#include "internal/common/secret.h"
#include "internal/common/split_text.h"
#include "internal/vpnproto/base64.h"
#include "internal/vpnservice/access/argon2id_hash.h"

namespace vpnservice {

namespace {

// Written into new texts and required when reading, so changing it makes the texts already stored
// unreadable.
constexpr std::string_view kScheme = "pbkdf2-sha256";
// Sets the salt of new hashes only: parsing takes a salt of any length but zero.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// The iteration count is cast to int, so callers must bring one within the limit that hashPassword
// and parsePasswordHash enforce.
vpnproto::Result<std::string> pbkdf2(std::string_view password, std::string_view salt,
                                     std::uint32_t iterations) {
  std::string out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return vpnproto::fail(common::opensslError("PBKDF2"));
  }
  return out;
}

}  // namespace

vpnproto::Result<PasswordHash> hashPassword(std::string_view password, std::uint32_t iterations) {
  if (iterations < 1 || iterations > kMaxIterations) {
    return vpnproto::fail("iterations must be between 1 and " + std::to_string(kMaxIterations));
  }
  PasswordHash result;
  result.iterations = iterations;
  result.salt.assign(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(result.salt.data()),
                 static_cast<int>(result.salt.size())) != 1) {
    return vpnproto::fail(common::opensslError("random salt"));
  }
  vpnproto::Result<std::string> hash = pbkdf2(password, result.salt, iterations);
  if (!hash) return std::unexpected(hash.error());
  result.hash = std::move(*hash);
  return result;
}

vpnproto::Result<PasswordHash> hashPassword(std::string_view password, Argon2Cost cost) {
  vpnproto::Result<std::string> encoded = argon2idHash(password, cost);
  if (!encoded) return std::unexpected(encoded.error());
  PasswordHash result;
  result.scheme = PasswordScheme::kArgon2id;
  result.argon2 = cost;
  result.encoded = std::move(*encoded);
  return result;
}

std::string formatPasswordHash(const PasswordHash& hash) {
  if (hash.scheme == PasswordScheme::kArgon2id) return hash.encoded;
  return std::string(kScheme) + "$" + std::to_string(hash.iterations) + "$" +
         vpnproto::encodeBase64(hash.salt) + "$" + vpnproto::encodeBase64(hash.hash);
}

vpnproto::Result<PasswordHash> parsePasswordHash(std::string_view text) {
  if (text.starts_with("$argon2id$")) {
    vpnproto::Result<Argon2Cost> cost = argon2idCost(text);
    if (!cost) return std::unexpected(cost.error());
    PasswordHash result;
    result.scheme = PasswordScheme::kArgon2id;
    result.argon2 = *cost;
    result.encoded = text;
    return result;
  }
  const std::vector<std::string_view> fields = common::splitText(text, '$');
  if (fields.size() != 4 || fields[0] != kScheme) {
    return vpnproto::fail("not an argon2id or pbkdf2-sha256 password hash");
  }
  PasswordHash result;
  const std::string_view count = fields[1];
  const auto [end, error] =
      std::from_chars(count.data(), count.data() + count.size(), result.iterations);
  if (count.empty() || error != std::errc() || end != count.data() + count.size() ||
      result.iterations < 1 || result.iterations > kMaxIterations) {
    return vpnproto::fail("bad iteration count in password hash");
  }
  std::optional<std::string> salt = vpnproto::decodeBase64(fields[2]);
  std::optional<std::string> hash = vpnproto::decodeBase64(fields[3]);
  if (!salt || salt->empty() || !hash || hash->size() != kHashBytes) {
    return vpnproto::fail("bad salt or hash in password hash");
  }
  result.salt = std::move(*salt);
  result.hash = std::move(*hash);
  return result;
}

bool passwordMatches(const PasswordHash& stored, std::string_view password) {
  if (stored.scheme == PasswordScheme::kArgon2id) return argon2idMatches(stored.encoded, password);
  vpnproto::Result<std::string> hash = pbkdf2(password, stored.salt, stored.iterations);
  if (!hash) return false;
  const bool same = hash->size() == stored.hash.size() &&
                    CRYPTO_memcmp(hash->data(), stored.hash.data(), hash->size()) == 0;
  common::wipe(*hash);
  return same;
}

std::uint64_t hashWork(Argon2Cost cost) { return std::uint64_t{cost.memoryKiB} * cost.passes; }

std::uint64_t hashWork(const PasswordHash& stored) {
  return stored.scheme == PasswordScheme::kArgon2id ? hashWork(stored.argon2) : stored.iterations;
}

bool needsRehash(const PasswordHash& stored, Argon2Cost cost) {
  return stored.scheme != PasswordScheme::kArgon2id || hashWork(stored) < hashWork(cost);
}

}  // namespace vpnservice
