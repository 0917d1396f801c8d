#include "platform/message_queue.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "support/pump.h"

namespace tessiva::platform {
namespace {

using Clock = std::chrono::steady_clock;

long ThreadCpuMicroseconds() {
#ifdef _WIN32
  FILETIME created{}, exited{}, kernel{}, user{};
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  const auto micros = [](const FILETIME& t) {
    return static_cast<long>(((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10);
  };
  return micros(kernel) + micros(user);
#else
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
#endif
}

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
  const auto start = Clock::now();
  EXPECT_EQ(queue.ProcessMessages(), 0u);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));
}

TEST(MessageQueueTest, WaitForMessageReturnsAtTheDeadlineUsingNoCpu) {
  MessageQueue queue;
  queue.ProcessMessages();
  const long cpu_before = ThreadCpuMicroseconds();
  const auto start = Clock::now();
  EXPECT_FALSE(queue.WaitForMessage(300));
  const auto waited = Clock::now() - start;
  const long cpu = ThreadCpuMicroseconds() - cpu_before;
  EXPECT_GE(waited, std::chrono::milliseconds(290));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(cpu, 30000) << "microseconds of CPU while waiting";
}

TEST(MessageQueueTest, WaitForMessageWakesAtOnceForAPostFromAnotherThread) {
  MessageQueue queue;
  bool ran = false;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.Post([&] { ran = true; });
  });
  const auto start = Clock::now();
  EXPECT_TRUE(queue.WaitForMessage(5000));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  poster.join();
  EXPECT_TRUE(ran);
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
