#include "platform/ticks.h"

#include <gtest/gtest.h>

namespace tessiva::platform {
namespace {

TEST(TicksTest, SystemTicksFollowSleepAndASourceReplacesThemUntilRestored) {
  const std::uint32_t before = GetTickCount();
  Sleep(50);
  const std::uint32_t elapsed = GetTickCount() - before;  // wraps like the callers' arithmetic
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 1000u);

  std::uint32_t fake = 0xFFFFFFF0u;
  SetTickSource([&] { return fake += 0x10; });
  EXPECT_EQ(GetTickCount(), 0u);
  EXPECT_EQ(GetTickCount(), 0x10u);
  SetTickSource({});
  const std::uint32_t restored = GetTickCount();
  EXPECT_LT(restored - before, 10000u);
  Sleep(0);  // gives up the time slice only
}

}  // namespace
}  // namespace tessiva::platform
