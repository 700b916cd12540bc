#include "internal/vpnservice/access/password_hash.h"

#include <gtest/gtest.h>

#include "internal/vpnservice/access/argon2id_hash.h"

namespace vpnservice {
namespace {

TEST(PasswordHash, StoredTextChecksTheSamePasswordOnly) {
  vpnproto::Result<PasswordHash> hash = hashPassword("s3cret pw", 1000);
  ASSERT_TRUE(hash.has_value());
  const std::string text = formatPasswordHash(*hash);
  EXPECT_TRUE(text.starts_with("pbkdf2-sha256$1000$")) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);

  vpnproto::Result<PasswordHash> stored = parsePasswordHash(text);
  ASSERT_TRUE(stored.has_value()) << stored.error().text;
  EXPECT_TRUE(passwordMatches(*stored, "s3cret pw"));
  // A trailing space makes another password: nothing is trimmed before hashing.
  EXPECT_FALSE(passwordMatches(*stored, "s3cret pw "));
  EXPECT_FALSE(passwordMatches(*stored, ""));
}

TEST(PasswordHash, Argon2idTextCarriesItsCostAndChecksTheSamePasswordOnly) {
  vpnproto::Result<PasswordHash> hash = hashPassword("s3cret pw", Argon2Cost{64, 3});
  ASSERT_TRUE(hash.has_value()) << hash.error().text;
  const std::string text = formatPasswordHash(*hash);
  EXPECT_TRUE(text.starts_with("$argon2id$v=19$m=64,t=3,p=1$")) << text;
  vpnproto::Result<PasswordHash> stored = parsePasswordHash(text);
  ASSERT_TRUE(stored.has_value()) << stored.error().text;
  EXPECT_EQ(stored->scheme, PasswordScheme::kArgon2id);
  EXPECT_EQ(stored->argon2, (Argon2Cost{64, 3}));
  EXPECT_EQ(hashWork(*stored), 192u);
  EXPECT_TRUE(passwordMatches(*stored, "s3cret pw"));
  EXPECT_FALSE(passwordMatches(*stored, "s3cret pw "));
  EXPECT_FALSE(passwordMatches(*stored, ""));
  EXPECT_NE(text, formatPasswordHash(*hashPassword("s3cret pw", Argon2Cost{64, 3})));
}

TEST(PasswordHash, OnlyPbkdf2AndCheaperArgon2idHashesAreRehashed) {
  const Argon2Cost current{7168, 5};
  EXPECT_TRUE(needsRehash(*hashPassword("pw", 1), current));
  EXPECT_TRUE(needsRehash(*parsePasswordHash(argon2idText({19456, 1}, "s", "h")), current));
  EXPECT_FALSE(needsRehash(*parsePasswordHash(argon2idText({7168, 5}, "s", "h")), current));
  // More memory, fewer passes, more work: an instance whose cost is higher wrote it.
  EXPECT_FALSE(needsRehash(*parsePasswordHash(argon2idText({19456, 2}, "s", "h")), current));
}

TEST(PasswordHash, SaltsDifferSoEqualPasswordsHashDifferently) {
  // Password and iteration count are equal, so only the random salt can make the two texts differ.
  EXPECT_NE(formatPasswordHash(*hashPassword("same", 1000)),
            formatPasswordHash(*hashPassword("same", 1000)));
}

TEST(PasswordHash, KnownVectorMatches) {
  // PBKDF2-HMAC-SHA256 of "password" with the salt "salt", 1 iteration,
  // 32 bytes, as Python's hashlib.pbkdf2_hmac computes it.
  const std::string text = "pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=";
  // This salt is 4 bytes, not the 16 of new hashes, so the test relies on the parser taking any
  // salt that is not empty.
  vpnproto::Result<PasswordHash> stored = parsePasswordHash(text);
  ASSERT_TRUE(stored.has_value()) << stored.error().text;
  EXPECT_TRUE(passwordMatches(*stored, "password"));
}

TEST(PasswordHash, DamagedOrHostileTextsAreRefused) {
  const std::string good = formatPasswordHash(*hashPassword("x", 1));
  const std::string salt = good.substr(std::string_view("pbkdf2-sha256$1$").size());  // salt$hash
  const std::string tail = "$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "not an argon2id or pbkdf2-sha256 password hash"},
      {"pbkdf2-sha1$1$" + salt, "not an argon2id or pbkdf2-sha256 password hash"},
      {"pbkdf2-sha256$1", "not an argon2id or pbkdf2-sha256 password hash"},
      {"pbkdf2-sha256$0$" + salt, "bad iteration count in password hash"},
      {"pbkdf2-sha256$+5$" + salt, "bad iteration count in password hash"},
      {"pbkdf2-sha256$$" + salt, "bad iteration count in password hash"},
      {"pbkdf2-sha256$99999999999$" + salt, "bad iteration count in password hash"},
      {"pbkdf2-sha256$1$$AAAA", "bad salt or hash in password hash"},
      {"pbkdf2-sha256$1$c2FsdA==$c2FsdA==", "bad salt or hash in password hash"},
      {"pbkdf2-sha256$1$c2FsdA==$not base64", "bad salt or hash in password hash"},
      // An Argon2id cost past the bounds is a damaged or hostile row,
      // refused before libsodium would allocate or spend it, like another
      // version or lanes.
      {"$argon2id$v=19$m=262144,t=8,p=1" + tail, ""},
      {"$argon2id$v=19$m=262145,t=1,p=1" + tail, "bad cost in password hash"},
      {"$argon2id$v=19$m=4194304,t=1,p=1" + tail, "bad cost in password hash"},
      {"$argon2id$v=19$m=8,t=9,p=1" + tail, "bad cost in password hash"},
      {"$argon2id$v=19$m=8,t=3000,p=1" + tail, "bad cost in password hash"},
      {"$argon2id$v=19$m=7,t=1,p=1" + tail, "bad cost in password hash"},
      {"$argon2id$v=19$m=8,t=0,p=1" + tail, "bad cost in password hash"},
      {"$argon2id$v=19$m=8,t=1,p=4" + tail, "bad cost in password hash"},
      {"$argon2id$v=19$m=+8,t=1,p=1" + tail, "bad cost in password hash"},
      {"$argon2id$v=19$t=1,m=8,p=1" + tail, "bad cost in password hash"},
      {"$argon2id$v=19$m=8,t=1,p=1,x=2" + tail, "bad cost in password hash"},
      {"$argon2id$v=16$m=8,t=1,p=1" + tail, "not an argon2id password hash"},
      {"$argon2id$v=19$m=8,t=1,p=1$c2FsdA", "not an argon2id password hash"},
      {"$argon2id$v=19$m=8,t=1,p=1$$aGFzaA", "bad salt or hash in password hash"},
      {"$argon2id$v=19$m=8,t=1,p=1$c2Fs=dA$aGFzaA", "bad salt or hash in password hash"},
      {"$argon2i$v=19$m=8,t=1,p=1" + tail, "not an argon2id or pbkdf2-sha256 password hash"},
  };
  for (const Case& c : cases) {
    vpnproto::Result<PasswordHash> parsed = parsePasswordHash(c.text);
    EXPECT_EQ(parsed ? "" : parsed.error().text, c.error) << c.text;
    if (!c.error.empty() && c.text.starts_with("$argon2id$")) {
      EXPECT_FALSE(passwordMatches({PasswordScheme::kArgon2id, 0, {}, {}, {8, 1}, c.text}, "pw"));
    }
  }
  EXPECT_EQ(hashPassword("x", 0).error().text, "iterations must be between 1 and 10000000");
}

}  // namespace
}  // namespace vpnservice
