#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "support/pump.h"
#include "support/watchdog.h"

namespace tessiva::platform {
namespace {

using tessiva::test::Watchdog;

TEST(MessageQueueTest, MessagesPostedFromAnotherThreadRunInOrderOnTheQueuesThread) {
  MessageQueue queue;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      queue.Post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  poster.join();
  EXPECT_TRUE(order.empty());  // nothing runs outside a pump
  EXPECT_EQ(queue.ProcessMessages(), 100u);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(threads[static_cast<std::size_t>(i)], std::this_thread::get_id());
  }
}

TEST(MessageQueueTest, ProcessMessagesRunsWhatMessagesPostAndNeverBlocks) {
  MessageQueue queue;
  int runs = 0;
  queue.Post([&] {
    ++runs;
    queue.Post([&] { ++runs; });
  });
  EXPECT_EQ(queue.ProcessMessages(), 2u);
  EXPECT_EQ(runs, 2);
  Watchdog watchdog([&] { queue.Post([] {}); });
  EXPECT_EQ(queue.ProcessMessages(), 0u);  // an empty queue: returns, runs nothing
  EXPECT_FALSE(watchdog.SteppedIn());
}

TEST(MessageQueueTest, WaitForMessageReturnsAtTheDeadlineWithNothingRun) {
  MessageQueue queue;
  queue.ProcessMessages();
  for (std::uint32_t timeout_ms : {0u, 1u, 20u}) {
    Watchdog watchdog([&] { queue.Post([] {}); });
    EXPECT_FALSE(queue.WaitForMessage(timeout_ms)) << timeout_ms;
    EXPECT_FALSE(watchdog.SteppedIn()) << timeout_ms;
  }
}

TEST(MessageQueueTest, WaitForMessageWakesForAPostFromAnotherThread) {
  // The post comes before the wait or while it blocks, as the threads run:
  // either way the wait ends with the message. Without the wake it would
  // sit out its deadline and return false.
  MessageQueue queue;
  for (int round = 0; round < 20; ++round) {
    bool ran = false;
    std::thread poster([&] { queue.Post([&] { ran = true; }); });
    const bool woken = queue.WaitForMessage(60'000);
    poster.join();
    ASSERT_TRUE(woken) << round;
    EXPECT_TRUE(ran);
  }
}

TEST(MessageQueueTest, QuitIsRecordedByThePumpThatTakesItAfterEarlierMessages) {
  MessageQueue queue;
  bool before = false;
  queue.Post([&] { before = true; });
  queue.PostQuit();
  EXPECT_FALSE(queue.QuitReceived());
  queue.ProcessMessages();
  EXPECT_TRUE(before);
  EXPECT_TRUE(queue.QuitReceived());
  EXPECT_TRUE(queue.TakeQuit());
  EXPECT_FALSE(queue.TakeQuit());
}

TEST(MessageQueueTest, ApplicationPumpTurnsTheQuitIntoTheTerminateFlag) {
  Application::ResetTerminated();
  MessageQueue& queue = MessageQueue::Current();
  std::thread poster([&] { queue.PostQuit(); });
  poster.join();
  EXPECT_FALSE(Application::Terminated());
  Application::ProcessMessages();
  EXPECT_TRUE(Application::Terminated());
  EXPECT_FALSE(queue.QuitReceived());  // claimed by the application
  Application::ResetTerminated();
}

#ifndef _WIN32  // Windows has no such signals to raise: its console calls a handler
TEST(MessageQueueTest, InterruptAndTerminateSignalsPostTheQuitMessage) {
  for (int signal : {SIGINT, SIGTERM}) {
    MessageQueue queue;
    queue.QuitOnSignals();
    queue.QuitOnSignals();
    std::raise(signal);
    EXPECT_TRUE(tessiva::test::PumpUntil(queue, [&] { return queue.QuitReceived(); }, std::chrono::seconds(2)))
        << signal;
  }
}
#endif

}  // namespace
}  // namespace tessiva::platform
