#include "internal/vpnservice/access/argon2id_hash.h"

#include <sodium.h>

#include <array>
#include <charconv>
#include <vector>

#include "internal/common/split_text.h"
#include "internal/vpnproto/base64.h"

namespace vpnservice {

namespace {

constexpr std::string_view kPrefix = "$argon2id$v=19$";
constexpr std::uint32_t kMinMemoryKiB = crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024;

// The guidance's configurations, from the most memory to the most passes.
constexpr std::array<Argon2Cost, 5> kGuidance = {
    {{47104, 1}, {19456, 2}, {12288, 3}, {9216, 4}, {7168, 5}}};

bool withinBounds(Argon2Cost cost) {
  return cost.memoryKiB >= kMinMemoryKiB && cost.memoryKiB <= kMaxArgon2MemoryKiB &&
         cost.passes >= 1 && cost.passes <= kMaxArgon2Passes;
}

// "name=<digits>", the number in range; false for anything else.
bool readParameter(std::string_view text, std::string_view name, std::uint32_t& value) {
  if (!text.starts_with(name) || text.size() == name.size()) return false;
  const std::string_view digits = text.substr(name.size());
  if (digits.front() < '0' || digits.front() > '9') return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

bool isBase64Text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter && c != '+' && c != '/') return false;
  }
  return true;
}

// Base64 as the encoded form writes it: the standard alphabet, no padding.
std::string unpadded(std::string_view bytes) {
  std::string text = vpnproto::encodeBase64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

vpnproto::Result<Argon2Cost> argon2idCost(std::string_view encoded) {
  if (!encoded.starts_with(kPrefix)) return vpnproto::fail("not an argon2id password hash");
  const std::vector<std::string_view> fields =
      common::splitText(encoded.substr(kPrefix.size()), '$');
  if (fields.size() != 3) return vpnproto::fail("not an argon2id password hash");
  const std::vector<std::string_view> parameters = common::splitText(fields[0], ',');
  Argon2Cost cost;
  std::uint32_t lanes = 0;
  if (parameters.size() != 3 || !readParameter(parameters[0], "m=", cost.memoryKiB) ||
      !readParameter(parameters[1], "t=", cost.passes) ||
      !readParameter(parameters[2], "p=", lanes) || lanes != 1 || !withinBounds(cost)) {
    return vpnproto::fail("bad cost in password hash");
  }
  if (!isBase64Text(fields[1]) || !isBase64Text(fields[2])) {
    return vpnproto::fail("bad salt or hash in password hash");
  }
  return cost;
}

vpnproto::Result<std::string> argon2idHash(std::string_view password, Argon2Cost cost) {
  if (!withinBounds(cost)) {
    return vpnproto::fail("Argon2id memory must be between " + std::to_string(kMinMemoryKiB) +
                          " and " + std::to_string(kMaxArgon2MemoryKiB) +
                          " KiB and passes between 1 and " + std::to_string(kMaxArgon2Passes));
  }
  if (!sodiumReady()) return vpnproto::fail("libsodium did not start");
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(), cost.passes,
                            std::size_t{cost.memoryKiB} * 1024,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return vpnproto::fail("Argon2id: out of memory");
  }
  return std::string(out.data());
}

bool argon2idMatches(std::string_view encoded, std::string_view password) {
  // libsodium reads a C string; the cost is checked before it allocates.
  if (!argon2idCost(encoded) || !sodiumReady()) return false;
  const std::string text(encoded);
  return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
}

std::string argon2idText(Argon2Cost cost, std::string_view salt, std::string_view hash) {
  return std::string(kPrefix) + "m=" + std::to_string(cost.memoryKiB) +
         ",t=" + std::to_string(cost.passes) + ",p=1$" + unpadded(salt) + "$" + unpadded(hash);
}

vpnproto::Status checkArgon2Cost(Argon2Cost cost) {
  if (cost.memoryKiB > kMaxArgon2MemoryKiB || cost.passes > kMaxArgon2Passes) {
    return vpnproto::Error{"Argon2id at " + std::to_string(cost.memoryKiB) + " KiB and " +
                           std::to_string(cost.passes) + " passes is past the bounds of " +
                           std::to_string(kMaxArgon2MemoryKiB) + " KiB and " +
                           std::to_string(kMaxArgon2Passes) + " passes"};
  }
  for (const Argon2Cost& least : kGuidance) {
    if (cost.memoryKiB >= least.memoryKiB && cost.passes >= least.passes) return std::nullopt;
  }
  std::string least;
  for (const Argon2Cost& one : kGuidance) {
    least += (least.empty() ? "" : ", ") + std::to_string(one.memoryKiB) + " KiB with " +
             std::to_string(one.passes) + (one.passes == 1 ? " pass" : " passes");
  }
  return vpnproto::Error{"Argon2id at " + std::to_string(cost.memoryKiB) + " KiB and " +
                         std::to_string(cost.passes) + (cost.passes == 1 ? " pass" : " passes") +
                         " is weaker than every configuration password-storage guidance "
                         "recommends (at least " +
                         least + ")"};
}

}  // namespace vpnservice
