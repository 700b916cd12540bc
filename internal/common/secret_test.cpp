/*
 * Checks that wiping reaches leftover bytes and that SecretBuffer keeps its contents through
 * growth, removal and a move.
 */
#include "internal/common/secret.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(Wipe, ZeroesEveryByteAndEmptiesTheText) {
  std::string secret = "a longer secret than fits inline";
  // Shortening keeps the capacity, so most of the old text stays in storage behind the new end.
  secret.resize(3);
  const char* storage = secret.data();
  wipe(secret);
  EXPECT_EQ(secret, "");
  // The bytes beyond the shortened text are zero too.
  EXPECT_EQ(std::string(storage, 32), std::string(32, '\0'));
}

TEST(SecretBuffer, KeepsBytesAcrossGrowthAndDropsTheLast) {
  SecretBuffer buffer;
  // Removal from an empty buffer must change nothing.
  buffer.pop_back();
  std::string expected;
  // 200 bytes cross the growth steps at 64 and 128.
  for (int i = 0; i < 200; ++i) {
    buffer.push_back(static_cast<char>('a' + i % 26));
    expected += static_cast<char>('a' + i % 26);
  }
  buffer.pop_back();
  expected.pop_back();
  EXPECT_EQ(buffer.view(), expected);
  SecretBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.view(), expected);
  EXPECT_TRUE(buffer.empty());
  moved.clear();
  EXPECT_EQ(moved.view(), "");
}

}  // namespace
}  // namespace common
