/*
 * Runs the whole command in memory and checks its exit status and both output streams. Every test
 * goes through command, which supplies the program's name and an empty input, and hands in its own
 * bundle text, so no test depends on the bundle of the build. Expected messages are spelled out
 * here, so a changed wording in the program fails a test. Together the tests pin the order of
 * decisions: the bundle first, then the first argument, then the dialogue.
 */
#include "internal/vpnclient/command_line.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "internal/vpnclient/http_client.h"
#include "internal/vpnproto/base64.h"

namespace vpnclient {
namespace {

const std::string kMissingBundle =
    "此构建未配置准入凭据，请从岚栖数码 VPN 准入页面下载正式版本。\n";
const std::string kUnsupported = "不支持此参数；使用 --help 查看说明。\n";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// args holds only what a user would type. The program's name goes in front because runCommandLine
// starts looking at args[1].
Outcome command(std::vector<std::string> args, const std::string& bundleText) {
  args.insert(args.begin(), "gatepass");
  common::MemoryInput in("");
  common::MemoryOutput out, err;
  const int status = runCommandLine(args, bundleText, in, out, err);
  return {status, out.text(), err.text()};
}

// The version goes into the JSON as it stands, unescaped, so a caller can pass a JSON escape of
// its own. It must not hold a bare quote, which would end the string early.
std::string bundleWithVersion(const std::string& version) {
  return vpnproto::encodeBase64(R"({"endpoint":"https://127.0.0.1:9/api/vpn/access","version":")" +
                                version + R"("})");
}

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  // EVP_Digest has set size to the digest's length, 32 bytes for SHA-256. Each byte gives two
  // lowercase digits, upper half first, so the result has 64 characters.
  for (unsigned int i = 0; i < size; ++i) {
    constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    result.push_back(text.substr(start, end - start));
  }
  // start ends up just past the last line feed, so it equals the size only when no unterminated
  // text follows. An empty text passes and gives no lines.
  EXPECT_EQ(start, text.size()) << "text does not end with a line feed";
  return result;
}

TEST(CommandLine, HelpPrintsTheRiskNoticeAndUsageAsTwentyLines) {
  const Outcome help = command({"--help"}, bundleWithVersion("v1"));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  const std::vector<std::string> text = lines(help.out);
  // An assertion that ends the test, because the fixed indices below would run past a shorter
  // vector.
  ASSERT_EQ(text.size(), 20u);
  EXPECT_EQ(text[0], "岚栖数码 VPN 准入 · Corvane gatepass");
  EXPECT_EQ(text[1], std::string(60, '='));
  EXPECT_EQ(text[6], "");
  EXPECT_EQ(text[16], std::string(60, '='));
  EXPECT_EQ(text[17], "");
  EXPECT_EQ(text[18], "用法：直接运行 gatepass，自动建立 mTLS 连接后输入员工账号。");
  EXPECT_EQ(text[19], "--version 查看版本；--help 查看风险说明。");
  EXPECT_EQ(help.out.find('\r'), std::string::npos);
  // Every byte of the twenty lines, full-width punctuation included.
  EXPECT_EQ(sha256(help.out), "95e1452870a801765f8fd194c1d52dfe29ec3078061a8dbcab70435a9d945f51");

  // Only the first argument decides, so the "--version" behind "-h" changes nothing.
  const Outcome shortHelp = command({"-h", "--version"}, bundleWithVersion("v1"));
  EXPECT_EQ(shortHelp.status, 0);
  EXPECT_EQ(shortHelp.out, help.out);
  EXPECT_EQ(shortHelp.err, "");
}

TEST(CommandLine, VersionPrintsTheBundleVersionUnfiltered) {
  EXPECT_EQ(command({"--version"}, bundleWithVersion("v0.6.33")).out, "gatepass v0.6.33\n");
  EXPECT_EQ(command({"--version"}, bundleWithVersion("")).out, "gatepass \n");
  EXPECT_EQ(command({"--version", "extra"}, bundleWithVersion("v2")).out, "gatepass v2\n");
  // The JSON escape arrives as one ESC byte and is printed as it is. The expected literal is split
  // because a C++ hex escape takes in every hex digit after it, and the following "b" is one.
  EXPECT_EQ(command({"--version"}, bundleWithVersion("a\\u001bb")).out,
            "gatepass a\x1b"
            "b\n");
  EXPECT_EQ(command({"--version"}, bundleWithVersion("v")).status, 0);
}

TEST(CommandLine, StartsNothingOfTlsOrHttpToAnswerHelpOrVersion) {
  for (const char* argument : {"--help", "-h", "--version"}) {
    EXPECT_EQ(command({argument}, bundleWithVersion("v")).status, 0);
  }
  // Asked after all three invocations, so that any one of them can fail it.
  EXPECT_FALSE(librariesStarted());
}

TEST(CommandLine, RefusesAnyOtherFirstArgumentWithStatusTwo) {
  // The match is exact: other case, a missing dash, an attached value, a trailing space and an
  // empty argument are all refused. The first row shows that a supported option behind an
  // unsupported one does not help.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"extra", "--version"},
                                                                             {"--HELP"},
                                                                             {"-H"},
                                                                             {"--Version"},
                                                                             {"-help"},
                                                                             {"--version=1"},
                                                                             {"-v"},
                                                                             {"/?"},
                                                                             {""},
                                                                             {"--help "}}) {
    const Outcome outcome = command(args, bundleWithVersion("v"));
    // command works on a copy, so args[0] is still the tested argument and not the program's name.
    EXPECT_EQ(outcome.status, 2) << args[0];
    EXPECT_EQ(outcome.out, "") << args[0];
    EXPECT_EQ(outcome.err, kUnsupported) << args[0];
  }
}

TEST(CommandLine, WithoutUsableBundleEveryInvocationFailsBeforeLookingAtArguments) {
  // No text at all, Base64 with a space inside, and good Base64 whose JSON is an array instead of
  // an object.
  const std::string badBundles[] = {"", "bnVs bA==", vpnproto::encodeBase64("[]")};
  const std::vector<std::vector<std::string>> invocations = {
      {}, {"--help"}, {"-h"}, {"--version"}, {"extra"}};
  for (const std::string& bundle : badBundles) {
    for (const auto& args : invocations) {
      const Outcome outcome = command(args, bundle);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, kMissingBundle);
    }
  }
}

TEST(CommandLine, ReportsAFailedDialogueOnOneLineWithStatusOne) {
  // An empty JSON object does decode, so this gets past the bundle check and fails in Run, on the
  // endpoint. The status is the same as for a missing bundle; only the message tells the two
  // apart.
  const Outcome outcome = command({}, vpnproto::encodeBase64("{}"));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "准入失败： invalid embedded endpoint\n");
}

}  // namespace
}  // namespace vpnclient
