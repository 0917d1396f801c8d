#include "platform/secret_string.h"

#include <gtest/gtest.h>

#include <string>

namespace tessiva::platform {
namespace {

TEST(SecretStringTest, KeepsItsBytesThroughGrowthCopiesAndMoves) {
  SecretString secret("pen");
  for (int i = 0; i < 20; ++i) secret.Append("cil");  // grows past any inline buffer, more than once
  const std::string expected = "pen" + [] {
    std::string tail;
    for (int i = 0; i < 20; ++i) tail += "cil";
    return tail;
  }();
  EXPECT_EQ(secret.View(), expected);
  secret.Append(secret.View());  // a view into its own buffer
  EXPECT_EQ(secret.View(), expected + expected);

  SecretString copy = secret;
  EXPECT_EQ(copy, secret);
  SecretString moved = std::move(copy);
  EXPECT_EQ(moved, secret);
  EXPECT_TRUE(copy.Empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
  SecretString short_one("pw");
  SecretString target("old");
  target = std::move(short_one);
  EXPECT_EQ(target.View(), "pw");
  EXPECT_TRUE(short_one.Empty());  // NOLINT(bugprone-use-after-move)
  target.Clear();
  EXPECT_TRUE(target.Empty());

  SecretString sized(4);
  EXPECT_EQ(sized.View(), std::string(4, '\0'));
}

}  // namespace
}  // namespace tessiva::platform
