/*
 * Checks the token's round trip from cookie value to stored hash, which malformed values are
 * refused, how the cookie is found in a header, and the exact Set-Cookie texts.
 */
#include "internal/vpnservice/records/page_session.h"

#include <gtest/gtest.h>

namespace vpnservice {
namespace {

TEST(PageSession, NewTokensAreRandomAndTheStoreKeepsOnlyTheirHash) {
  const vpnproto::Result<SessionToken> first = newSessionToken();
  const vpnproto::Result<SessionToken> second = newSessionToken();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->cookieValue.size(), 64u);
  EXPECT_EQ(first->cookieValue.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first->cookieValue, second->cookieValue);
  EXPECT_NE(first->hash, first->cookieValue);
  // Hashing the cookie's text must lead to the hash made from the raw bytes, or no session would
  // be found again.
  EXPECT_EQ(sessionTokenHash(first->cookieValue), first->hash);
}

TEST(PageSession, HashesOnlyWellFormedValues) {
  // The expected digest is that of the 32 decoded bytes, not of the 64 characters.
  EXPECT_EQ(sessionTokenHash(std::string(64, '0')),
            "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
  // One digit short, one too many, upper case, a letter past "f", and nothing at all.
  for (const std::string& bad : {std::string(63, '0'), std::string(65, '0'), std::string(64, 'A'),
                                 std::string(64, 'g'), std::string()}) {
    EXPECT_EQ(sessionTokenHash(bad), std::nullopt) << bad;
  }
}

TEST(PageSession, FindsItsCookieInTheHeader) {
  const struct {
    std::string_view header;
    std::optional<std::string_view> value;
  } cases[] = {
      {"__Host-gatepass-records=abc", "abc"},
      {"a=1; __Host-gatepass-records=abc;b=2", "abc"},
      {"a=1;  __Host-gatepass-records=abc  ", "abc"},
      {"a=1; b=2", std::nullopt},
      {"", std::nullopt},
      {"__Host-gatepass-records2=abc; gatepass-records=abc", std::nullopt},
      {"__Host-gatepass-records=abc; __Host-gatepass-records=def", std::nullopt},
      {"__Host-gatepass-records", std::nullopt},
  };
  // The cases cover spaces around a pair, names that merely resemble the cookie's, a name given
  // twice, and a name without "=".
  for (const auto& c : cases) EXPECT_EQ(sessionCookieValue(c.header), c.value) << c.header;
}

TEST(PageSession, CookieIsSecureHttpOnlyAndStrict) {
  // Fifteen minutes convert to 900 seconds.
  EXPECT_EQ(sessionCookie("abc", std::chrono::minutes(15)),
            "__Host-gatepass-records=abc; Max-Age=900; Path=/; Secure; HttpOnly; SameSite=Strict");
  EXPECT_EQ(endedSessionCookie(),
            "__Host-gatepass-records=; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=Strict");
}

}  // namespace
}  // namespace vpnservice
