/*
 * Covers the password hash functions as a round trip, against a known PBKDF2 result, and with
 * damaged texts. The low iteration counts keep the tests quick, and each error text is compared in
 * full, so rewording a message breaks a test.
 */
#include "internal/vpnservice/access/password_hash.h"

#include <gtest/gtest.h>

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

TEST(PasswordHash, DamagedTextsAreRefused) {
  const std::string good = formatPasswordHash(*hashPassword("x", 1));
  // Cutting off the front leaves a valid salt and hash, so a case that puts another front before
  // them fails for that front alone. The length cut assumes the iteration count 1 used above.
  const std::string salt = good.substr(std::string_view("pbkdf2-sha256$1$").size());  // salt$hash
  struct Case {
    std::string text;
    std::string error;
  };
  // Zero is below the range, "+5" has a sign from_chars does not take, and 99999999999 overflows
  // 32 bits. "c2FsdA==" decodes to 4 bytes, which will do as a salt but not as a 32-byte hash.
  const Case cases[] = {
      {"", "not a pbkdf2-sha256 password hash"},
      {"pbkdf2-sha1$1$" + salt, "not a pbkdf2-sha256 password hash"},
      {"pbkdf2-sha256$1", "not a pbkdf2-sha256 password hash"},
      {"pbkdf2-sha256$0$" + salt, "bad iteration count in password hash"},
      {"pbkdf2-sha256$+5$" + salt, "bad iteration count in password hash"},
      {"pbkdf2-sha256$$" + salt, "bad iteration count in password hash"},
      {"pbkdf2-sha256$99999999999$" + salt, "bad iteration count in password hash"},
      {"pbkdf2-sha256$1$$AAAA", "bad salt or hash in password hash"},
      {"pbkdf2-sha256$1$c2FsdA==$c2FsdA==", "bad salt or hash in password hash"},
      {"pbkdf2-sha256$1$c2FsdA==$not base64", "bad salt or hash in password hash"},
  };
  for (const Case& c : cases) {
    vpnproto::Result<PasswordHash> parsed = parsePasswordHash(c.text);
    // Stops the test here if the text was accepted, because error() may only be read when there is
    // no value.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().text, c.error) << c.text;
  }
  EXPECT_EQ(hashPassword("x", 0).error().text, "iterations must be between 1 and 10000000");
}

}  // namespace
}  // namespace vpnservice
