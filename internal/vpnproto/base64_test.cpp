#include "internal/vpnproto/base64.h"

#include <gtest/gtest.h>

#include <vector>

namespace vpnproto {
namespace {

TEST(Base64, DecodesWhatItEncodes) {
  for (std::string bytes :
       {std::string(""), std::string("n"), std::string("nu"), std::string("nul"),
        std::string("null"), std::string("\0\xFF\x10{}", 5)}) {
    EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
  }
  EXPECT_EQ(encodeBase64("null"), "bnVsbA==");
  EXPECT_EQ(encodeBase64("{}"), "e30=");
}

TEST(Base64, AcceptsTheRulesOfTheBundleText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\r\n\n", ""},
      {"bnVsbA==", "null"},
      {"bnVs\nbA==", "null"},
      {"bn\r\nVsbA==\r\n", "null"},
      {"bnVsbA=\n=\n", "null"},  // CR and LF are skipped between the pads too
      {"e30=", "{}"},
      {"bnVsbB==", "null"},  // leftover bits need not be zero
      {"e31=", "{}"},
      {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(decodeBase64(text), bytes) << testing::PrintToString(text);
  }
}

TEST(Base64, RefusesEverythingElse) {
  for (const std::string& text : std::vector<std::string>{
           "bnVs bA==",   // space
           "bnVs\tbA==",  // tab
           "bnVsbA",      // pads missing
           "bnVsbA=",     // one pad missing
           "e30",         // pad missing
           "e30==",       // one pad too many
           "b===",        // a last group of one character
           "b",
           "bn=VsbA==",  // pad inside the text
           "bnVsbA==e30=",
           "bnVsbA==\n=",
           "-_-_",  // the URL-safe alphabet
           "bnVsbA==.",
           std::string("bnVs\0bA==", 9),
       }) {
    EXPECT_EQ(decodeBase64(text), std::nullopt) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace vpnproto
