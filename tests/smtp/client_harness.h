// What the SMTP client tests share: a record of what a client reported,
// and a client in session with a scripted server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/local_time.h"
#include "smtp/custom_smtp_client.h"
#include "support/crlf_lines.h"
#include "support/pump.h"
#include "support/scripted_smtp_server.h"

namespace tessiva::smtp {

// A state in a failure message as its number, not as a character.
inline void PrintTo(TSmtpState state, std::ostream* out) { *out << static_cast<int>(state); }

}  // namespace tessiva::smtp

namespace tessiva::smtp::test {

using namespace std::chrono_literals;
using tessiva::test::Exactly;
using tessiva::test::PumpFor;
using tessiva::test::PumpUntil;
using tessiva::test::ScriptedSmtpServer;
using tessiva::test::SplitCrLf;
using tessiva::test::SmtpScript;
using tessiva::test::StartsWith;

struct RequestDoneEvent {
  TSmtpRequest request;
  std::uint16_t error;
  bool operator==(const RequestDoneEvent&) const = default;
};

inline void PrintTo(const RequestDoneEvent& event, std::ostream* out) {
  *out << "{request " << static_cast<int>(event.request) << ", error " << event.error << "}";
}

// Records every event of a client that the tests look at.
class ClientEvents {
 public:
  explicit ClientEvents(TCustomSmtpClient& client) {
    client.OnResponse = [this](TCustomSmtpClient*, const std::string& msg) { responses.push_back(msg); };
    client.OnCommand = [this](TCustomSmtpClient*, const std::string& msg) { commands.push_back(msg); };
    client.OnDisplay = [this](TCustomSmtpClient*, const std::string& msg) { display.push_back(msg); };
    client.OnSessionClosed = [this](TCustomSmtpClient*, std::uint16_t) { ++sessions_closed; };
    client.OnRequestDone = [this](TCustomSmtpClient*, TSmtpRequest rq, std::uint16_t error) {
      done.push_back({rq, error});
    };
  }

  // Serves the queue until `count` requests have completed in all.
  bool WaitForDone(std::size_t count = 1, std::chrono::milliseconds timeout = 10s) {
    return PumpUntil([&] { return done.size() >= count; }, timeout);
  }

  std::vector<std::string> responses;
  std::vector<std::string> commands;
  std::vector<std::string> display;
  std::vector<RequestDoneEvent> done;
  int sessions_closed = 0;
};

// The text of the SmtpException that `action` raises, or a note that it
// raised none.
template <class Action>
std::string SmtpErrorOf(Action&& action) {
  try {
    action();
  } catch (const SmtpException& e) {
    return e.what();
  }
  return "<no SmtpException>";
}

// Quit, served until it has completed.
inline void QuitAndWait(TCustomSmtpClient& client, ClientEvents& events) {
  const std::size_t done = events.done.size();
  client.Quit();
  EXPECT_TRUE(events.WaitForDone(done + 1));
}

inline void PointAt(TCustomSmtpClient& client, const ScriptedSmtpServer& server) {
  client.Host = "127.0.0.1";
  client.Port = std::to_string(server.Port());
}

// Fri, 3 Mar 2000 14:05:09.
inline platform::LocalDateTime March3rd2000() {
  platform::LocalDateTime t;
  t.year = 2000;
  t.month = 3;
  t.day = 3;
  t.hour = 14;
  t.minute = 5;
  t.second = 9;
  t.day_of_week = 5;  // a Friday
  return t;
}

// Fixes the clock at March3rd2000, one hour east of UTC, for the length of
// a test.
class FixedTime {
 public:
  FixedTime() {
    platform::SetClock(March3rd2000);
    platform::SetTimeZoneSource([](platform::TimeZoneInformation& info) {
      info = {};
      info.Bias = -60;
      return platform::TimeZoneId::Standard;
    });
  }
  ~FixedTime() {
    platform::SetClock(nullptr);
    platform::SetTimeZoneSource(nullptr);
  }
  FixedTime(const FixedTime&) = delete;
  FixedTime& operator=(const FixedTime&) = delete;
};

// A client and a server that answers it: Open (EHLO me), then Mail from
// a@example.com to b@example.com. The script begins with
// SmtpScript::Greeted() or with what comes of it.
template <class Client>
class MailSession {
 public:
  explicit MailSession(SmtpScript script) : server_(std::move(script)), events(client) {
    PointAt(client, server_);
    client.SignOn = "me";
    client.FromName = "a@example.com";
    client.RcptName = {"b@example.com"};
    client.HdrFrom = "a@example.com";
    client.HdrTo = "b@example.com";
    client.HdrSubject = "Test";
  }

  // Open, served until it has completed; whether it succeeded.
  bool Open() {
    const std::size_t done = events.done.size();
    client.Open();
    return events.WaitForDone(done + 1) && events.done.back() == RequestDoneEvent{rqOpen, 0};
  }

  // Open, Mail and Quit; the completion of Mail.
  RequestDoneEvent SendMail(std::chrono::milliseconds timeout = 10s) {
    EXPECT_TRUE(Open());
    client.Mail();
    EXPECT_TRUE(events.WaitForDone(2, timeout));
    client.Quit();
    EXPECT_TRUE(events.WaitForDone(3));
    return events.done.size() >= 2 ? events.done[1] : RequestDoneEvent{rqOpen, 0xFFFF};
  }

  ScriptedSmtpServer& Server() { return server_; }

  // The message the server received, once the session has ended.
  tessiva::test::ReceivedMessage Message() {
    EXPECT_TRUE(server_.WaitForSessionEnd());
    const auto messages = server_.Messages();
    return messages.empty() ? tessiva::test::ReceivedMessage{} : messages.front();
  }

  // The received message split at its header's end.
  std::string Header() { return Split().first; }
  std::string Body() { return Split().second; }

 private:
  std::pair<std::string, std::string> Split() {
    const std::string text = Message().text;
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return {text, "<no header end>"};
    return {text.substr(0, end + 2), text.substr(end + 4)};
  }

  ScriptedSmtpServer server_;

 public:
  Client client;
  ClientEvents events;
};

// After a mail that must go whole or not at all: delivered when
// `error_message` is empty; otherwise failed with it, the connection
// dropped before ".".
template <class Session>
void ExpectWholeOrNothing(Session& session, const RequestDoneEvent& done, const std::string& error_message) {
  ASSERT_TRUE(session.Server().WaitForSessionEnd());
  if (error_message.empty()) {
    EXPECT_EQ(done, (RequestDoneEvent{rqMail, 0}));
    EXPECT_EQ(session.Server().Messages().size(), 1u);
  } else {
    EXPECT_EQ(done, (RequestDoneEvent{rqMail, 500}));
    EXPECT_EQ(session.client.ErrorMessage(), error_message);
    EXPECT_EQ(session.client.RequestResult(), 500);
    EXPECT_TRUE(session.Server().Messages().empty());
    EXPECT_EQ(session.events.commands.back(), "DATA");  // no "."
  }
}

// After a mail whose message could not be prepared: failed with
// `error_message` before MAIL FROM, so the server saw EHLO and QUIT alone.
template <class Session>
void ExpectRefusedBeforeMailFrom(Session& session, const RequestDoneEvent& done, const std::string& error_message) {
  ASSERT_TRUE(session.Server().WaitForSessionEnd());
  EXPECT_EQ(done, (RequestDoneEvent{rqMail, 500}));
  EXPECT_EQ(session.client.ErrorMessage(), error_message);
  EXPECT_EQ(session.Server().Commands(), (std::vector<std::string>{"EHLO me", "QUIT"}));
  EXPECT_TRUE(session.Server().Messages().empty());
}

}  // namespace tessiva::smtp::test
