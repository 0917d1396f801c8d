#include "platform/timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "support/manual_clock.h"
#include "support/pump.h"

namespace tessiva::platform {
namespace {

using tessiva::test::ManualClock;
using tessiva::test::PumpUntil;

// Steps `clock` by `ms` and runs what fell due.
void Step(ManualClock& clock, MessageQueue& queue, std::uint32_t ms) {
  clock.Advance(ms);
  queue.ProcessMessages();
}

TEST(TimerTest, FiresEveryIntervalWhileEnabledOnly) {
  ManualClock clock;
  MessageQueue queue;
  Timer timer(queue);
  int fired = 0;
  timer.OnTimer = [&] { ++fired; };
  timer.SetInterval(10);
  Step(clock, queue, 60);
  EXPECT_EQ(fired, 0);  // disabled from the start
  EXPECT_EQ(clock.Pending(), 0u);

  timer.SetEnabled(true);
  for (int period = 1; period <= 3; ++period) {
    Step(clock, queue, 9);
    EXPECT_EQ(fired, period - 1);
    Step(clock, queue, 1);
    EXPECT_EQ(fired, period);  // once a period, not more
  }
  timer.SetEnabled(false);
  Step(clock, queue, 60);
  EXPECT_EQ(fired, 3);

  // A period of zero does not run.
  timer.SetInterval(0);
  timer.SetEnabled(true);
  Step(clock, queue, 60);
  EXPECT_EQ(fired, 3);
}

TEST(TimerTest, NewIntervalRestartsThePeriod) {
  ManualClock clock;
  MessageQueue queue;
  Timer timer(queue);
  int fired = 0;
  timer.OnTimer = [&] { ++fired; };
  timer.SetInterval(100);
  timer.SetEnabled(true);
  Step(clock, queue, 80);
  timer.SetInterval(150);  // the period starts again: due at 230, not at 100 or 150
  Step(clock, queue, 149);
  EXPECT_EQ(fired, 0);
  Step(clock, queue, 1);
  EXPECT_EQ(fired, 1);
  // Enabling again restarts it as well.
  Step(clock, queue, 100);
  timer.SetEnabled(false);
  timer.SetEnabled(true);
  Step(clock, queue, 149);
  EXPECT_EQ(fired, 1);
  Step(clock, queue, 1);
  EXPECT_EQ(fired, 2);
}

// On the system's clock: armed by a message from another thread, the
// expiry comes on the owner's thread.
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
  ASSERT_TRUE(PumpUntil(queue, [&] { return fired_on != std::thread::id{}; }));
  EXPECT_EQ(fired_on, std::this_thread::get_id());
}

TEST(TimerTest, SystemClockFiresTheEarlierTimerFirst) {
  MessageQueue queue;
  std::string order;
  Timer late(queue), early(queue);
  late.OnTimer = [&] {
    order += 'L';
    late.SetEnabled(false);
  };
  early.OnTimer = [&] {
    order += 'E';
    early.SetEnabled(false);
  };
  late.SetInterval(30);
  early.SetInterval(1);
  late.SetEnabled(true);
  early.SetEnabled(true);
  ASSERT_TRUE(PumpUntil(queue, [&] { return order.size() == 2; }));
  EXPECT_EQ(order, "EL");  // however late the pump comes, due ones run earliest first
}

TEST(TimerTest, DestroyedTimerIsNeverCalled) {
  ManualClock clock;
  MessageQueue queue;
  bool called = false;
  {
    // An expiry already in the queue, and an enabling on its way.
    Timer due(queue);
    due.OnTimer = [&] { called = true; };
    due.SetInterval(1);
    due.SetEnabled(true);
    clock.Advance(1);
    Timer pending(queue);
    pending.OnTimer = [&] { called = true; };
    pending.SetInterval(1);
    std::thread other([&] { pending.EnableFromAnyThread(); });
    other.join();
  }
  Step(clock, queue, 10);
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
  Step(clock, queue, 1);
  EXPECT_EQ(timer, nullptr);
  Step(clock, queue, 10);
  EXPECT_EQ(fired, 1);
}

TEST(TimerTest, DestroyedTimerOnTheSystemClockIsNeverCalled) {
  MessageQueue queue;
  bool called = false;
  {
    Timer timer(queue);
    timer.OnTimer = [&] { called = true; };
    timer.SetInterval(1);
    timer.SetEnabled(true);
  }
  // Whatever the cancelled wait leaves in the queue runs, and calls nothing.
  bool drained = false;
  Timer marker(queue);
  marker.OnTimer = [&] { drained = true; };
  marker.SetInterval(2);
  marker.SetEnabled(true);
  ASSERT_TRUE(PumpUntil(queue, [&] { return drained; }));
  queue.ProcessMessages();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tessiva::platform
