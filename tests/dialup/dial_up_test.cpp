#include "dialup/dial_up.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dialup/event_log.h"
#include "dialup/scripted_remote_access.h"
#include "support/pump.h"

namespace tessiva::dialup {
namespace {

using testing::EventLog;
using testing::ScriptedRemoteAccess;
using tessiva::test::PumpFor;
using tessiva::test::PumpUntil;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

void ScriptPhonebook(ScriptedRemoteAccess& service) {
  service.entries["isp"] = {"stored-user", "stored-password"};
  service.texts[651] = "Line busy";
  service.texts[652] = "No dial tone";
}

TEST(DialUpTest, FailureHandlingTable) {
  struct Row {
    const char* situation;
    TDialMode mode;
    const char* entry;
    std::uint32_t dial_result;
    bool handle_on_failure;
    Strings events;
    std::int32_t result;
    Strings calls;
    bool held;
  };
  const Row rows[] = {
      {"no such entry, sync", TDialMode::dmSync, "nowhere", 0, false, {"Error 623 GetEntryDialParams failed"}, 623,
       {"GetEntryDialParams nowhere"}, false},
      {"no such entry, async", TDialMode::dmAsync, "nowhere", 0, false, {"Error 623 GetEntryDialParams failed"},
       623, {"GetEntryDialParams nowhere"}, false},
      {"sync dial fails", TDialMode::dmSync, "isp", 651, false, {"Dialing", "NotConnected 651 Line busy"}, 651,
       {"GetEntryDialParams isp", "Dial isp sync"}, false},
      {"sync dial fails, a handle returned", TDialMode::dmSync, "isp", 651, true,
       {"Dialing", "NotConnected 651 Line busy"}, 651, {"GetEntryDialParams isp", "Dial isp sync", "HangUp 1"},
       false},
      {"sync dial succeeds", TDialMode::dmSync, "isp", 0, false, {"Dialing", "Connect"}, 0,
       {"GetEntryDialParams isp", "Dial isp sync"}, true},
      {"async dial cannot start, a handle returned", TDialMode::dmAsync, "isp", 652, true,
       {"Dialing", "Error 652 No dial tone"}, 652, {"GetEntryDialParams isp", "Dial isp async"}, true},
      {"async dial cannot start, no handle", TDialMode::dmAsync, "isp", 652, false,
       {"Dialing", "Error 652 No dial tone"}, 652, {"GetEntryDialParams isp", "Dial isp async"}, false},
      {"async dial starts", TDialMode::dmAsync, "isp", 0, false, {"Dialing"}, 0,
       {"GetEntryDialParams isp", "Dial isp async"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    ScriptedRemoteAccess service;
    ScriptPhonebook(service);
    service.dial_result = row.dial_result;
    service.handle_on_failure = row.handle_on_failure;
    TDialUp dialer;
    EventLog log;
    log.Attach(dialer);
    dialer.DialMode = row.mode;
    dialer.Entry = row.entry;

    EXPECT_EQ(dialer.Dial(), row.result);
    EXPECT_EQ(log.events, row.events);
    EXPECT_EQ(service.calls, row.calls);

    service.calls.clear();
    dialer.HangUp();
    EXPECT_EQ(service.calls, row.held ? Strings{"HangUp 1"} : Strings{});
  }
}

TEST(DialUpTest, HeldConnectionIsHungUpBeforeEveryDial) {
  ScriptedRemoteAccess service;
  ScriptPhonebook(service);
  TDialUp dialer;
  dialer.DialMode = TDialMode::dmSync;
  dialer.Entry = "isp";
  ASSERT_EQ(dialer.Dial(), 0);
  ASSERT_EQ(dialer.Dial(), 0);
  dialer.Entry = "nowhere";
  EXPECT_EQ(dialer.Dial(), 623);
  dialer.HangUp();

  EXPECT_EQ(service.calls, (Strings{"GetEntryDialParams isp", "Dial isp sync", "HangUp 1", "GetEntryDialParams isp",
                                    "Dial isp sync", "HangUp 2", "GetEntryDialParams nowhere"}));
}

TEST(DialUpTest, HangUpReleasesTheConnectionOnce) {
  ScriptedRemoteAccess service;
  ScriptPhonebook(service);
  TDialUp dialer;
  dialer.HangUp();  // nothing held yet
  dialer.DialMode = TDialMode::dmSync;
  dialer.Entry = "isp";
  ASSERT_EQ(dialer.Dial(), 0);
  dialer.HangUp();
  dialer.HangUp();

  EXPECT_EQ(service.calls, (Strings{"GetEntryDialParams isp", "Dial isp sync", "HangUp 1"}));
}

TEST(DialUpTest, EntryNameMustFitTheRecordWhole) {
  struct Row {
    const char* situation;
    std::string entry;
    std::int32_t result;
    bool asked_service;
  };
  const Row rows[] = {
      {"256 characters", std::string(256, 'e'), 0, true},
      {"257 characters", std::string(257, 'e'), 623, false},
      {"a NUL inside", std::string("isp\0other", 9), 623, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.situation);
    ScriptedRemoteAccess service;
    service.entries[std::string(256, 'e')] = {};
    service.entries["isp"] = {};
    TDialUp dialer;
    EventLog log;
    log.Attach(dialer);
    dialer.DialMode = TDialMode::dmSync;
    dialer.Entry = row.entry;

    EXPECT_EQ(dialer.Dial(), row.result);
    if (row.asked_service) {
      EXPECT_EQ(service.calls.at(0), "GetEntryDialParams " + row.entry);
    } else {
      EXPECT_EQ(service.calls, Strings{});
      EXPECT_EQ(log.events, Strings{"Error 623 GetEntryDialParams failed"});
    }
  }
}

TEST(DialUpTest, StatusTextGivesStateTextsOrTheServiceTextOfAnError) {
  ScriptedRemoteAccess service;
  service.texts[651] = "Line busy";
  service.texts[700] = std::string(150, 'x');
  struct Row {
    std::int32_t state;
    std::int32_t error;
    std::string text;
  };
  const Row rows[] = {
      {0, 0, "Opening port"},
      {8192, 0, "Connected"},
      {8193, 0, "Disconnected"},
      {4099, 0, "Password expired"},
      {21, 0, "Logging on network"},
      {22, 0, ""},
      {-1, 0, ""},
      {8192, 651, "Line busy"},  // the error decides, whatever the state
      {0, 623, "The phone book entry was not found."},
      {0, 9999, ""},                  // no text for the code
      {0, 700, std::string(99, 'x')},  // the service's buffer holds 99 characters
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TDialUp::StatusText(row.state, row.error), row.text) << row.state << " " << row.error;
  }
}

// Asynchronous dials: the notifications come from the service's thread.
class AsyncDialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptPhonebook(service);
    dialer = std::make_unique<TDialUp>();
    log.Attach(*dialer);
    dialer->Entry = "isp";
  }

  ScriptedRemoteAccess service;
  EventLog log;
  std::unique_ptr<TDialUp> dialer;
};

TEST_F(AsyncDialTest, NotificationsQueuedBeforeThePumpArriveInOrderOnceEach) {
  service.notifications = {{0, 0}, {2, 0}, {5, 0}, {14, 0}, {8192, 0}};
  ASSERT_EQ(dialer->Dial(), 0);
  ASSERT_TRUE(service.WaitSent(5));  // all handed over before the main thread pumps

  ASSERT_TRUE(PumpUntil([&] { return log.events.size() >= 6; }));
  PumpFor(50ms);
  EXPECT_EQ(log.events, (Strings{"Dialing", "Async 0 0 Opening port", "Async 2 0 Connecting device",
                                 "Async 5 0 Start authenticating", "Async 14 0 Authenticated",
                                 "Async 8192 0 Connected"}));
}

TEST_F(AsyncDialTest, DialThatFailsLaterKeepsTheHandleUntilHangUp) {
  service.notifications = {{0, 0}, {2, 651}};
  ASSERT_EQ(dialer->Dial(), 0);
  ASSERT_TRUE(PumpUntil([&] { return log.events.size() >= 3; }));
  EXPECT_EQ(log.events, (Strings{"Dialing", "Async 0 0 Opening port", "Async 2 651 Line busy"}));

  dialer->HangUp();
  EXPECT_EQ(service.calls.back(), "HangUp 1");
}

TEST_F(AsyncDialTest, NotificationsWithoutHandlerAreConsumed) {
  dialer->OnAsyncEvent = nullptr;
  service.hold_notifications = true;
  service.notifications = {{0, 0}, {2, 0}, {3, 0}, {14, 0}, {8192, 0}};
  ASSERT_EQ(dialer->Dial(), 0);
  service.Release(3);
  ASSERT_TRUE(service.WaitSent(3));
  PumpFor(300ms);

  log.Attach(*dialer);
  service.Release(2);
  ASSERT_TRUE(PumpUntil([&] { return log.events.size() >= 3; }));
  PumpFor(50ms);
  EXPECT_EQ(log.events, (Strings{"Dialing", "Async 14 0 Authenticated", "Async 8192 0 Connected"}));
}

TEST_F(AsyncDialTest, HandlerThatPumpsMessagesIsNotEnteredAgain) {
  service.hold_notifications = true;
  service.notifications = {{0, 0}, {2, 0}, {8192, 0}};
  int depth = 0;
  int deepest = 0;
  dialer->OnAsyncEvent = [&](TDialUp*, std::int32_t state, std::int32_t, const std::string&) {
    ++depth;
    deepest = std::max(deepest, depth);
    log.events.push_back(std::to_string(state));
    if (state == 0) {
      // The others are handed over and their timer messages pumped while
      // this handler still runs.
      service.Release(2);
      EXPECT_TRUE(service.WaitSent(3));
      PumpFor(50ms);
    }
    --depth;
  };
  ASSERT_EQ(dialer->Dial(), 0);
  service.Release(1);

  ASSERT_TRUE(PumpUntil([&] { return log.events.size() >= 4; }));
  PumpFor(50ms);
  EXPECT_EQ(log.events, (Strings{"Dialing", "0", "2", "8192"}));
  EXPECT_EQ(deepest, 1);
}

TEST_F(AsyncDialTest, NotificationIsConsumedWhenItsHandlerThrows) {
  service.notifications = {{0, 0}, {2, 0}};
  dialer->OnAsyncEvent = [&](TDialUp*, std::int32_t state, std::int32_t, const std::string&) {
    log.events.push_back(std::to_string(state));
    if (state == 0) throw std::runtime_error("handler failed");
  };
  ASSERT_EQ(dialer->Dial(), 0);
  ASSERT_TRUE(service.WaitSent(2));

  EXPECT_THROW(dialer->DeliverAsyncEvent(), std::runtime_error);
  dialer->DeliverAsyncEvent();
  dialer->DeliverAsyncEvent();  // nothing left
  EXPECT_EQ(log.events, (Strings{"Dialing", "0", "2"}));
}

TEST_F(AsyncDialTest, DialerDestroyedWithNotificationsHandedOver) {
  service.notifications = {{0, 0}, {2, 0}};
  ASSERT_EQ(dialer->Dial(), 0);
  ASSERT_TRUE(service.WaitSent(2));
  ASSERT_EQ(TDialUp::ActiveDialer(), dialer.get());

  dialer.reset();
  EXPECT_EQ(TDialUp::ActiveDialer(), nullptr);
  PumpFor(50ms);  // the timer's enabling is still queued
  EXPECT_EQ(log.events, Strings{"Dialing"});
  // The connection stays up.
  EXPECT_EQ(service.calls, (Strings{"GetEntryDialParams isp", "Dial isp async"}));
}

TEST_F(AsyncDialTest, NotificationAfterTheDialerIsGoneIsDropped) {
  service.hold_notifications = true;
  service.notifications = {{0, 0}, {8192, 0}};
  ASSERT_EQ(dialer->Dial(), 0);
  dialer.reset();

  TDialUp bystander;  // a dialer that did not dial gets nothing either
  EventLog bystander_log;
  bystander_log.Attach(bystander);
  service.Release(2);
  ASSERT_TRUE(service.WaitSent(2));
  PumpFor(50ms);
  EXPECT_EQ(log.events, Strings{"Dialing"});
  EXPECT_EQ(bystander_log.events, Strings{});
}

}  // namespace
}  // namespace tessiva::dialup
