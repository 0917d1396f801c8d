#include "platform/ticks.h"

#include <gtest/gtest.h>

namespace tessiva::platform {
namespace {

TEST(TicksTest, SystemTicksAdvanceAcrossASleepAndNeverGoBack) {
  const std::uint32_t before = GetTickCount();
  std::uint32_t now = before;
  while (now == before) {
    Sleep(1);
    const std::uint32_t next = GetTickCount();
    EXPECT_GE(static_cast<std::int32_t>(next - now), 0) << "went back";  // in the callers' wrapping arithmetic
    now = next;
  }
  Sleep(0);  // gives up the time slice only
}

TEST(TicksTest, ASourceReplacesTheTicksUntilRestored) {
  int calls = 0;
  std::uint32_t fake = 0xFFFFFFF0u;
  SetTickSource([&] {
    ++calls;
    return fake += 0x10;
  });
  EXPECT_EQ(GetTickCount(), 0u);  // across the wrap
  EXPECT_EQ(GetTickCount(), 0x10u);
  SetTickSource({});
  GetTickCount();
  EXPECT_EQ(calls, 2);  // the system's again
}

}  // namespace
}  // namespace tessiva::platform
