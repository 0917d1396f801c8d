#include "platform/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/pump.h"

namespace tessiva::platform {
namespace {

using tessiva::test::PumpFor;
using tessiva::test::PumpUntil;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TimerTest, FiresEveryIntervalWhileEnabledOnly) {
  MessageQueue queue;
  Timer timer(queue);
  int fired = 0;
  timer.OnTimer = [&] { ++fired; };
  timer.SetInterval(10);
  PumpFor(queue, 60ms);
  EXPECT_EQ(fired, 0);  // disabled from the start
  timer.SetEnabled(true);
  EXPECT_TRUE(PumpUntil(queue, [&] { return fired >= 3; }, 2000ms));
  timer.SetEnabled(false);
  const int at_disable = fired;
  PumpFor(queue, 60ms);
  EXPECT_EQ(fired, at_disable);
  // A period of zero does not run.
  timer.SetInterval(0);
  timer.SetEnabled(true);
  PumpFor(queue, 30ms);
  EXPECT_EQ(fired, at_disable);
}

TEST(TimerTest, NewIntervalRestartsThePeriod) {
  MessageQueue queue;
  Timer timer(queue);
  Clock::time_point fired_at{};
  timer.OnTimer = [&] {
    if (fired_at == Clock::time_point{}) fired_at = Clock::now();
  };
  timer.SetInterval(100);
  const auto start = Clock::now();
  timer.SetEnabled(true);
  PumpFor(queue, 80ms);
  timer.SetInterval(150);
  ASSERT_TRUE(PumpUntil(queue, [&] { return fired_at != Clock::time_point{}; }, 2000ms));
  EXPECT_GE(fired_at - start, std::chrono::milliseconds(225));
}

TEST(TimerTest, EnabledFromAnotherThreadFiresOnTheOwnersThread) {
  MessageQueue queue;
  Timer timer(queue);
  timer.SetInterval(1);
  std::thread::id fired_on;
  timer.OnTimer = [&] {
    fired_on = std::this_thread::get_id();
    timer.SetEnabled(false);
  };
  std::thread other([&] { timer.EnableFromAnyThread(); });
  other.join();
  EXPECT_FALSE(timer.Enabled());  // carried over by the queue
  ASSERT_TRUE(PumpUntil(queue, [&] { return fired_on != std::thread::id{}; }, 2000ms));
  EXPECT_EQ(fired_on, std::this_thread::get_id());
}

TEST(TimerTest, DestroyedTimerIsNeverCalled) {
  MessageQueue queue;
  bool called = false;
  {
    // An expiry that is due, and an enabling on its way.
    Timer due(queue);
    due.OnTimer = [&] { called = true; };
    due.SetInterval(1);
    due.SetEnabled(true);
    Timer pending(queue);
    pending.OnTimer = [&] { called = true; };
    pending.SetInterval(1);
    std::thread other([&] { pending.EnableFromAnyThread(); });
    other.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  PumpFor(queue, 50ms);
  EXPECT_FALSE(called);

  // Destroyed by its own handler.
  auto timer = std::make_unique<Timer>(queue);
  int fired = 0;
  timer->OnTimer = [&] {
    ++fired;
    timer.reset();
  };
  timer->SetInterval(1);
  timer->SetEnabled(true);
  EXPECT_TRUE(PumpUntil(queue, [&] { return timer == nullptr; }, 2000ms));
  PumpFor(queue, 30ms);
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace tessiva::platform
