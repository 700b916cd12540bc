/*
 * Checks the extraction on programs built in memory and on one written to a temporary directory.
 * The helpers wrap a text in the two markers and put binary bytes around it, so a case can pass a
 * whole section, a lone marker or markers in the wrong order. Some refusals are also checked for
 * words of their message, which tells one cause from another.
 */
#include "cmd/gatepass-bundle/bundle_extract.h"
#include "internal/common/file_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace gatepasstools {
namespace {

using namespace std::string_literals;

// Bytes around the section, as in a program: code, other constants, zeros.
const std::string kBefore =
    "\x7f"
    "ELF\x02\x01\x01\0\0\0 some code \xff\xfe and constants\0"s;
// The s suffix takes the length from the literal; as a plain C string this one would end at its
// first zero and be empty.
const std::string kAfter = "\0\0\0 more constants \x90\x90\xc3"s;

std::string program(const std::string& section) { return kBefore + section + kAfter; }

std::string section(const std::string& text) {
  return std::string(kBundleBeginMarker) + text + std::string(kBundleEndMarker);
}

TEST(BundleExtract, ReturnsTheTextBetweenTheMarkers) {
  const std::string text = "eyJlbmRwb2ludCI6Imh0dHBzOi8vMTI3LjAuMC4xL2FwaS92cG4vYWNjZXNzIn0=";
  auto got = extractBundleText(program(section(text)));
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, text);
}

TEST(BundleExtract, KeepsLineBreaksOfAWrappedText) {
  const std::string text = "eyJ2ZXJz\r\naW9uIjoi\ndjEifQ==\n";
  auto got = extractBundleText(program(section(text)));
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, text);
}

TEST(BundleExtract, ABuildWithoutABundleGivesAnEmptyText) {
  auto got = extractBundleText(program(section("")));
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, "");
}

TEST(BundleExtract, RefusesAFileWithoutMarkers) {
  EXPECT_FALSE(extractBundleText(program("")).has_value());
  EXPECT_FALSE(extractBundleText("").has_value());
  // A lone marker is refused in the same way as none, whichever of the two is missing.
  EXPECT_FALSE(extractBundleText(program(std::string(kBundleBeginMarker) + "abcd")).has_value());
  EXPECT_FALSE(extractBundleText(program("abcd" + std::string(kBundleEndMarker))).has_value());
}

TEST(BundleExtract, RefusesMarkersThatOccurTwice) {
  auto twice = extractBundleText(program(section("YWJj") + section("ZGVm")));
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().text.find("more than once"), std::string::npos);
  // Here only the begin marker is doubled, and in the next case only the end marker, so each count
  // has to be checked by itself.
  EXPECT_FALSE(
      extractBundleText(program(std::string(kBundleBeginMarker) + section("YWJj"))).has_value());
  EXPECT_FALSE(
      extractBundleText(program(section("YWJj") + std::string(kBundleEndMarker))).has_value());
}

TEST(BundleExtract, RefusesMarkersOutOfOrder) {
  auto got = extractBundleText(
      program(std::string(kBundleEndMarker) + "YWJj" + std::string(kBundleBeginMarker)));
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().text.find("out of order"), std::string::npos);
  // The end marker's colon is the begin marker's last character.
  EXPECT_FALSE(extractBundleText(program("GATEPASS-BUNDLE-BEGIN:GATEPASS-BUNDLE-END")).has_value());
}

TEST(BundleExtract, RefusesATextThatIsNoBundleText) {
  // The cases cover control characters, a space, a tab, the - and _ of URL-safe Base64, a zero
  // byte and UTF-8 bytes outside ASCII. Without the s suffix the zero byte would be lost and that
  // case would be a valid text.
  for (const std::string& bad :
       {"YWJj\x1b]0;owned\x07"s, "YW Jj"s, "YWJj\t"s, "YW-_"s, "YWJj\0"s, "\xe4\xb8\xad"s}) {
    auto got = extractBundleText(program(section(bad)));
    EXPECT_FALSE(got.has_value()) << bad;
  }
}

TEST(BundleExtract, ReadsTheProgramFromAFile) {
  // mkdtemp replaces the six X characters in place, so the string names the directory only after
  // the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "bundle-extract-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const auto path = (dir / "gatepass").string();
  // Larger than one read, with the section across a read boundary.
  std::string bytes(65536 - 10, '\0');
  // The section starts at offset 65526, so offset 65536 falls ten characters into the begin
  // marker.
  bytes += section("YWJjZA==");
  bytes += std::string(70000, '\x90');
  { std::ofstream(path, std::ios::binary) << bytes; }
  auto got = extractBundleTextFromFile(path);
  // A file is read up to a limit and no further.
  EXPECT_EQ(common::readFileBytes(path, bytes.size()).value_or(""), bytes);
  // The limit is inclusive: a file of exactly that size is read, and one byte less as the limit
  // refuses it.
  EXPECT_FALSE(common::readFileBytes(path, bytes.size() - 1).has_value());
  // Cleaning up comes before the ASSERT below, which would leave the test early and the directory
  // behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  EXPECT_EQ(*got, "YWJjZA==");
}

TEST(BundleExtract, SaysWhichFileCannotBeOpened) {
  auto got = extractBundleTextFromFile("/nonexistent/gatepass.exe");
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().text.find("/nonexistent/gatepass.exe"), std::string::npos);
}

}  // namespace
}  // namespace gatepasstools
