// Challenges issues and redeems the challenges that tie a "login" to the
// "hello" before it, without keeping anything per issued challenge: a
// challenge carries its own facts and a MAC over them, so a flood of
// "hello" requests cannot push a live challenge out of anything. Only used
// challenges are remembered (Store::useChallenge), until they can no longer
// be valid.
//
// A challenge is the standard Base64 (120 characters) of 89 bytes:
//   version     1 byte, 1
//   instance   16 bytes, the issuing instance's random identifier
//   record      8 bytes, the id of the "hello"'s access record
//   steady      8 bytes, the issuing instance's steady clock, nanoseconds
//               since that instance started (so it tells nothing of uptime)
//   wall        8 bytes, the wall clock, milliseconds since 1970
//   nonce      16 bytes, random; the identifier under which use is marked
//   mac        32 bytes, HMAC-SHA256 of the bytes before it, keyed with
//              Store::challengeKey(), which every instance of a store shares
// (integers big-endian, times signed).
//
// A challenge is good once and for the settings' lifetime. The issuing
// instance judges its age by the steady clock, so setting the system time
// does not stretch or cut it. Another instance has no common steady clock
// with the issuer (nor does the issuer after a restart, which gives it a new
// identifier) and judges by the wall clock the challenge also carries;
// there, clocks that differ by up to the clock allowance are tolerated, and
// a challenge dated further ahead than that is refused. The mark of use is
// kept until the lifetime and the allowance after the later of issue and use
// by the wall clock, so that no instance still takes the challenge when the
// mark is forgotten.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

enum class ChallengeState {
  kGood,     // authentic, in time and now used
  kInvalid,  // not one of ours: bad Base64, length, version or MAC
  kExpired,  // authentic but too old (or dated too far ahead)
  kUsed,     // authentic, in time, but used before
};

struct RedeemedChallenge {
  ChallengeState state = ChallengeState::kInvalid;
  std::int64_t recordId = 0;  // the "hello"'s record, unless kInvalid
};

class Challenges {
 public:
  // Reads the key from the store; fails when the store does.
  static vpnproto::Result<Challenges> make(Store& store, const ChallengeSettings& settings,
                                           Clock wall, SteadyClock steady);

  // A fresh challenge for the record. Fails only without random bytes.
  vpnproto::Result<std::string> issue(std::int64_t recordId) const;

  // Judges the challenge and, when it is good, marks it used in the store.
  // Fails only when the store does.
  vpnproto::Result<RedeemedChallenge> redeem(std::string_view challenge) const;

 private:
  Challenges(Store& store, const ChallengeSettings& settings, std::string key, std::string instance,
             Clock wall, SteadyClock steady);

  std::int64_t steadyNow() const;

  std::string mac(std::string_view bytes) const;

  Store* store_;
  ChallengeSettings settings_;
  std::string key_;
  std::string instance_;
  Clock wall_;
  SteadyClock steady_;
  SteadyTime started_;
};

}  // namespace vpnservice
