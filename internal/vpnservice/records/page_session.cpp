/*
 * Makes session tokens, hashes the ones that come back, and reads and writes the cookie that
 * carries them. A request's Cookie header goes through sessionCookieValue() and its result through
 * sessionTokenHash(), which gives the same hash that newSessionToken() returned beside the cookie
 * value.
 */
#include "internal/vpnservice/records/page_session.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "internal/common/secret.h"

namespace vpnservice {

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr char kHexDigits[] = "0123456789abcdef";

std::string hexText(const unsigned char* bytes, std::size_t count) {
  std::string text;
  text.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0xF];
  }
  return text;
}

// Upper-case digits are refused, so a token has exactly one accepted spelling.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Taking the array by reference keeps its size in the type; with a plain pointer, sizeof would
// give the pointer's size.
std::string hashOf(const unsigned char (&bytes)[kTokenBytes]) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes, sizeof bytes, digest);
  return hexText(digest, sizeof digest);
}

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

vpnproto::Result<SessionToken> newSessionToken() {
  unsigned char bytes[kTokenBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return vpnproto::fail("no random bytes for a session");
  SessionToken token{hexText(bytes, sizeof bytes), hashOf(bytes)};
  common::wipe(bytes, sizeof bytes);
  return token;
}

std::optional<std::string> sessionTokenHash(std::string_view cookieValue) {
  // The exact length keeps the loop within both the text and the buffer.
  if (cookieValue.size() != 2 * kTokenBytes) return std::nullopt;
  unsigned char bytes[kTokenBytes];
  for (std::size_t i = 0; i < kTokenBytes; ++i) {
    const int high = hexDigit(cookieValue[2 * i]);
    const int low = hexDigit(cookieValue[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example "3f" gives 3 * 16 + 15 = 63.
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  std::string hash = hashOf(bytes);
  common::wipe(bytes, sizeof bytes);
  return hash;
}

// The result is a view into cookieHeader, so the header's text must outlive it. "name=" gives an
// empty value rather than none, which sessionTokenHash() then refuses for its length.
std::optional<std::string_view> sessionCookieValue(std::string_view cookieHeader) {
  std::optional<std::string_view> found;
  while (!cookieHeader.empty()) {
    const std::size_t end = cookieHeader.find(';');
    const std::string_view pair = trimSpaces(cookieHeader.substr(0, end));
    // Consumes the pair and its ";" before any `continue`, so each round shortens the header and
    // the loop ends.
    cookieHeader.remove_prefix(end == std::string_view::npos ? cookieHeader.size() : end + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || pair.substr(0, equals) != kSessionCookieName) continue;
    if (found) return std::nullopt;
    // Splits at the first "=", so a later one stays in the value.
    found = pair.substr(equals + 1);
  }
  return found;
}

std::string sessionCookie(std::string_view cookieValue, std::chrono::seconds maxAge) {
  return std::string(kSessionCookieName) + "=" + std::string(cookieValue) +
         "; Max-Age=" + std::to_string(maxAge.count()) +
         "; Path=/; Secure; HttpOnly; SameSite=Strict";
}

// Max-Age=0 makes the browser drop the cookie; name and path must match those it was set with,
// hence the shared function.
std::string endedSessionCookie() { return sessionCookie("", std::chrono::seconds(0)); }

}  // namespace vpnservice
