#include "internal/vpnservice/access/challenges.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "internal/vpnproto/base64.h"

namespace vpnservice {

namespace {

constexpr char kVersion = 1;
constexpr std::size_t kInstanceBytes = 16;
constexpr std::size_t kNonceBytes = 16;
constexpr std::size_t kMacBytes = 32;
// Offsets of the fields.
constexpr std::size_t kInstanceAt = 1;
constexpr std::size_t kRecordAt = kInstanceAt + kInstanceBytes;
constexpr std::size_t kSteadyAt = kRecordAt + 8;
constexpr std::size_t kWallAt = kSteadyAt + 8;
constexpr std::size_t kNonceAt = kWallAt + 8;
constexpr std::size_t kMacAt = kNonceAt + kNonceBytes;
// 1 + 16 + 8 + 8 + 8 + 16 + 32 = 89; redeem() refuses any other size, so its reads at fixed
// offsets stay within the bytes.
constexpr std::size_t kBytes = kMacAt + kMacBytes;

void appendInt(std::string& out, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  // Highest byte first, as readInt() expects: 258 becomes six zero bytes, then 1 and 2.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bits >> shift));
}

std::int64_t readInt(std::string_view bytes, std::size_t at) {
  std::uint64_t bits = 0;
  // Without the cast, a byte from 0x80 up could be sign-extended and set all the higher bits.
  for (std::size_t i = 0; i < 8; ++i) bits = bits << 8 | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<std::int64_t>(bits);
}

bool randomBytes(std::string& out, std::size_t count) {
  // Filled apart from out, which is thus unchanged on failure.
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return false;
  }
  out += bytes;
  return true;
}

std::int64_t wallMilliseconds(WallTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

vpnproto::Result<Challenges> Challenges::make(Store& store, const ChallengeSettings& settings,
                                              Clock wall, SteadyClock steady) {
  vpnproto::Result<std::string> key = store.challengeKey();
  if (!key) return std::unexpected(key.error());
  std::string instance;
  if (!randomBytes(instance, kInstanceBytes)) return vpnproto::fail("no random bytes");
  return Challenges(store, settings, std::move(*key), std::move(instance), std::move(wall),
                    std::move(steady));
}

Challenges::Challenges(Store& store, const ChallengeSettings& settings, std::string key,
                       std::string instance, Clock wall, SteadyClock steady)
    : store_(&store),
      settings_(settings),
      key_(std::move(key)),
      instance_(std::move(instance)),
      wall_(std::move(wall)),
      steady_(std::move(steady)),
      started_(steady_()) {}

std::int64_t Challenges::steadyNow() const {
  // Counted from this object's start, so it can be compared only with times of the same instance.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(steady_() - started_).count();
}

std::string Challenges::mac(std::string_view bytes) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, &length);
  return std::string(reinterpret_cast<const char*>(out), length);
}

vpnproto::Result<std::string> Challenges::issue(std::int64_t recordId) const {
  std::string bytes(1, kVersion);
  bytes += instance_;
  appendInt(bytes, recordId);
  appendInt(bytes, steadyNow());
  appendInt(bytes, wallMilliseconds(wall_()));
  if (!randomBytes(bytes, kNonceBytes)) return vpnproto::fail("no random bytes for a challenge");
  bytes += mac(bytes);
  return vpnproto::encodeBase64(bytes);
}

vpnproto::Result<RedeemedChallenge> Challenges::redeem(std::string_view challenge) const {
  RedeemedChallenge result;
  const std::optional<std::string> bytes = vpnproto::decodeBase64(challenge);
  if (!bytes || bytes->size() != kBytes || (*bytes)[0] != kVersion) return result;
  const std::string_view view(*bytes);
  const std::string expected = mac(view.substr(0, kMacAt));
  if (expected.size() != kMacBytes ||
      CRYPTO_memcmp(expected.data(), view.data() + kMacAt, kMacBytes) != 0) {
    return result;
  }
  result.recordId = readInt(view, kRecordAt);

  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const WallTime wallNow = wall_();
  const WallTime issued{
      std::chrono::duration_cast<WallTime::duration>(milliseconds(readInt(view, kWallAt)))};
  bool inTime;
  if (view.substr(kInstanceAt, kInstanceBytes) == instance_) {
    const nanoseconds age(steadyNow() - readInt(view, kSteadyAt));
    inTime = age >= nanoseconds(0) && age < settings_.lifetime;
  } else {
    const auto age = wallNow - issued;
    inTime = age >= -settings_.clockAllowance && age < settings_.lifetime;
  }
  if (!inTime) {
    result.state = ChallengeState::kExpired;
    return result;
  }
  const WallTime keepUntil =
      std::max(issued, wallNow) + settings_.lifetime + settings_.clockAllowance;
  const vpnproto::Result<bool> first =
      store_->useChallenge(vpnproto::encodeBase64(view.substr(kNonceAt, kNonceBytes)), keepUntil);
  if (!first) return std::unexpected(first.error());
  result.state = *first ? ChallengeState::kGood : ChallengeState::kUsed;
  return result;
}

}  // namespace vpnservice
