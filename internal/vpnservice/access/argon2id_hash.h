// Argon2id as the service keeps passwords in it: libsodium's
// crypto_pwhash_str_alg with crypto_pwhash_ALG_ARGON2ID13 and one lane, in
// the standard encoded form, which carries each hash's cost with it:
//   $argon2id$v=19$m=<memory, KiB>,t=<passes>,p=1$<salt>$<hash>
// (salt and hash in Base64 without padding). A stored text is read here
// before libsodium sees it: another version, other lanes, or a cost past
// kMaxArgon2MemoryKiB or kMaxArgon2Passes make it a damaged row, never an
// allocation or a wait of its size.
//
// The costs a new hash may have are those no weaker than one of the
// configurations that current password-storage guidance holds equal, each
// with one lane: 47104 KiB with 1 pass, 19456 with 2, 12288 with 3, 9216
// with 4, 7168 with 5.
#pragma once

#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/settings.h"

namespace vpnservice {

// The cost an encoded text names, or why it is not one this service checks.
vpnproto::Result<Argon2Cost> argon2idCost(std::string_view encoded);

// A new encoded hash of the password at the cost, with a random salt. The
// cost must be within the bounds; checkArgon2Cost judges it against the
// guidance.
vpnproto::Result<std::string> argon2idHash(std::string_view password, Argon2Cost cost);

// Whether the password gives the encoded hash; the work is the same whether
// it does or not.
bool argon2idMatches(std::string_view encoded, std::string_view password);

// The encoded text of a hash of the cost with the given salt and hash bytes:
// with random ones, a stand-in that no password matches.
std::string argon2idText(Argon2Cost cost, std::string_view salt, std::string_view hash);

// Why new hashes may not have the cost, or none: weaker than every
// configuration of the guidance, or past the bounds.
vpnproto::Status checkArgon2Cost(Argon2Cost cost);

}  // namespace vpnservice
