#include "internal/common/command_options.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(CommandOptions, TakesEachValueAfterItsNameOrAfterAnEqualsSign) {
  // Parsing starts at index 1, so "word" is never looked up. --c is not an allowed name either,
  // yet the list passes because "--c=2" is consumed as the value of --b.
  const vpnproto::Result<CommandOptions> options =
      CommandOptions::parse({"word", "--a=1", "--b", "--c=2", "--d=", "--e", "x=y", "--f=g=h"}, 1,
                            {"--a", "--b", "--d", "--e", "--f"});
  ASSERT_TRUE(options) << options.error().text;
  EXPECT_EQ(options->get("--a"), "1");
  EXPECT_EQ(options->get("--b"), "--c=2");
  EXPECT_TRUE(options->has("--d"));
  EXPECT_EQ(options->get("--d"), "");
  EXPECT_EQ(options->get("--e"), "x=y");
  EXPECT_EQ(options->get("--f"), "g=h");
  EXPECT_FALSE(options->has("--c"));
}

TEST(CommandOptions, NamesTheOptionOfEachMistake) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--x", "1"}, "unknown option --x"},
      {{"--x=1"}, "unknown option --x"},
      {{"--a"}, "option --a needs a value"},
      {{"--a", "1", "--a=2"}, "option --a is given twice"},
  };
  for (const auto& c : cases) {
    const vpnproto::Result<CommandOptions> options = CommandOptions::parse(c.args, 0, {"--a"});
    ASSERT_FALSE(options) << c.error;
    EXPECT_EQ(options.error().text, c.error);
  }
  // An empty value is no mistake for parse; it fails only when required asks for it, with the text
  // used for a missing option.
  const vpnproto::Result<CommandOptions> empty = CommandOptions::parse({"--a="}, 0, {"--a"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->required("--a").error().text, "missing option --a");
}

TEST(CommandOptions, TakesACountFromOneToItsMost) {
  const std::string error = "--n needs a whole number from 1 to 64";
  const struct {
    std::string value;
    vpnproto::Status error;
    int count;
  } cases[] = {
      {"1", std::nullopt, 1},
      {"64", std::nullopt, 64},
      {"0", vpnproto::Error{error}, 7},
      {"65", vpnproto::Error{error}, 7},
      {"-1", vpnproto::Error{error}, 7},
      {"+1", vpnproto::Error{error}, 7},
      {"1.5", vpnproto::Error{error}, 7},
      {" 1", vpnproto::Error{error}, 7},
      {"", vpnproto::Error{error}, 7},
      {"99999999999", vpnproto::Error{error}, 7},
  };
  for (const auto& c : cases) {
    const vpnproto::Result<CommandOptions> options =
        CommandOptions::parse({"--n", c.value}, 0, {"--n"});
    ASSERT_TRUE(options);
    int count = 7;
    EXPECT_EQ(options->readCount("--n", count, 64), c.error) << c.value;
    EXPECT_EQ(count, c.count) << c.value;
  }
  const vpnproto::Result<CommandOptions> none = CommandOptions::parse({}, 0, {"--n"});
  ASSERT_TRUE(none);
  int count = 7;
  EXPECT_EQ(none->readCount("--n", count, 64), std::nullopt);
  EXPECT_EQ(count, 7);
}

}  // namespace
}  // namespace common
