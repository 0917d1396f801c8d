// TSyncSmtpCli: each request run to its end, with a time-out that a
// request making progress does not hit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "client_harness.h"
#include "platform/message_queue.h"
#include "platform/ticks.h"
#include "smtp/sync_smtp_cli.h"
#include "support/parsed_message.h"
#include "support/real_smtp_server.h"
#include "support/temp_dir.h"
#include "support/wait_clocks.h"

namespace tessiva::smtp::test {
namespace {

using tessiva::test::FastClock;
using tessiva::test::IdleClock;

void PrepareMail(TSyncSmtpCli& client, const ScriptedSmtpServer& server) {
  PointAt(client, server);
  client.SignOn = "me";
  client.FromName = "a@example.com";
  client.RcptName = {"b@example.com"};
  client.HdrTo = "b@example.com";
  client.MailMessage = {"Hallo"};
}

// Leaves the process-wide settings a test changed as they were.
class SyncClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::Application::ResetTerminated();
    platform::SetTickSource(nullptr);
    PumpFor(50ms);  // what the last request left in the queue
  }
};

TEST_F(SyncClientTest, TheWholeDialogueRunsWithEitherPump) {
  for (const bool multi_threaded : {false, true}) {
    SCOPED_TRACE(multi_threaded ? "socket's pump" : "application's pump");
    ScriptedSmtpServer server(SmtpScript::HappyPath());
    TSyncSmtpCli client;
    ClientEvents events(client);
    client.MultiThreaded = multi_threaded;
    PrepareMail(client, server);
    EXPECT_TRUE(client.SyncOpen());
    EXPECT_TRUE(client.SyncMail());
    EXPECT_TRUE(client.SyncQuit());
    // Each completion was delivered inside the wait that saw it.
    EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 0}, {rqMail, 0}, {rqQuit, 0}}));
    ASSERT_TRUE(server.WaitForSessionEnd());
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_NE(server.Messages()[0].text.find("\r\n\r\nHallo\r\n"), std::string::npos);
  }
}

TEST_F(SyncClientTest, AnAnswerDecidesTheResult) {
  for (const char* reply : {"250 hello", "554 not you"}) {
    SCOPED_TRACE(reply);
    const bool accepted = reply[0] == '2';
    ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Answer("EHLO me", reply).Close());
    TSyncSmtpCli client;
    PrepareMail(client, server);
    EXPECT_EQ(client.SyncOpen(), accepted);
    EXPECT_EQ(client.RequestResult(), accepted ? 0 : 554);
    EXPECT_EQ(client.StatusCode(), accepted ? 250 : 554);
    EXPECT_EQ(client.ErrorMessage(), accepted ? "" : "554 not you");
    EXPECT_EQ(client.State(), smtpReady);
  }
}

TEST_F(SyncClientTest, ASilentServerTimesOutWithoutBusyWaiting) {
  ScriptedSmtpServer server(SmtpScript().Silence());
  TSyncSmtpCli client;
  IdleClock clock;
  client.SetClock(clock.Clock());
  PrepareMail(client, server);
  client.Timeout = 1;
  EXPECT_FALSE(client.SyncOpen());
  // Once the limit, and past it by at most the turn that finds it passed.
  EXPECT_GE(clock.Now(), 1000u);
  EXPECT_LE(clock.Now(), 1002u);
  // Each wait lasts until the next message or the limit: polling would
  // wait many times, and for nothing.
  EXPECT_LE(clock.Waits(), 4);
  EXPECT_EQ(clock.EmptyWaits(), 0);
  EXPECT_EQ(client.State(), smtpReady);
  EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
  EXPECT_EQ(client.StatusCode(), 426);
}

TEST_F(SyncClientTest, AfterATimeOutTheNextRequestStartsAfresh) {
  // What the aborted connection still reports must not reach the next one.
  for (SmtpScript first : {SmtpScript().Silence(), SmtpScript().Pause(std::chrono::milliseconds(300)).Reply("220 late")}) {
    ScriptedSmtpServer silent(std::move(first));
    ScriptedSmtpServer good(SmtpScript::HappyPath());
    TSyncSmtpCli client;
    IdleClock clock;
    client.SetClock(clock.Clock());
    PrepareMail(client, silent);
    client.Timeout = 1;
    EXPECT_FALSE(client.SyncOpen());
    EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
    PointAt(client, good);
    EXPECT_TRUE(client.SyncOpen()) << client.ErrorMessage();
    EXPECT_TRUE(client.SyncMail()) << client.ErrorMessage();
    EXPECT_TRUE(client.SyncQuit());
    ASSERT_TRUE(good.WaitForSessionEnd());
    EXPECT_EQ(good.Messages().size(), 1u);
    silent.Stop();
    silent.ScriptErrors();
  }
}

TEST_F(SyncClientTest, AFlowingTransferOutlastsTheTimeout) {
  ScriptedSmtpServer server(SmtpScript::HappyPath());
  TSyncSmtpCli client;
  IdleClock clock;
  client.SetClock(clock.Clock());
  PrepareMail(client, server);
  client.Timeout = 1;
  // Lines come slowly, but they come: 25 lines, one each 100 ms.
  client.OnGetData = [&clock](TCustomSmtpClient*, std::int32_t line_num, char* msg_line, std::int32_t, bool& more) {
    if (line_num > 25) {
      more = false;
      return;
    }
    clock.Advance(100);
    std::strcpy(msg_line, "slow");
  };
  ASSERT_TRUE(client.SyncOpen());
  const std::uint32_t start = clock.Now();
  EXPECT_TRUE(client.SyncMail()) << client.ErrorMessage();
  EXPECT_GT(clock.Now() - start, 2000u);  // twice the limit and more
  EXPECT_TRUE(client.SyncQuit());
  ASSERT_TRUE(server.WaitForSessionEnd());
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(server.Messages()[0].text.substr(server.Messages()[0].text.size() - 6), "slow\r\n");
}

// When the client last did something the server could see: a reply line
// came in, a command or a line of the message went out.
class LastActivity {
 public:
  LastActivity(TSyncSmtpCli& client, const IdleClock& clock) : at(clock.Now()) {
    const auto touch = [this, &clock](TCustomSmtpClient*, const std::string&) { at = clock.Now(); };
    client.OnResponse = touch;
    client.OnCommand = touch;
    client.OnDisplay = touch;
  }
  std::uint32_t at;
};

// Lines of 1000 characters, produced as they are asked for: more than the
// socket buffers of both ends hold.
void SupplyLargeMessage(TSyncSmtpCli& client) {
  client.OnGetData = [](TCustomSmtpClient*, std::int32_t line_num, char* msg_line, std::int32_t, bool& more) {
    if (line_num > 32'000) {
      more = false;
      return;
    }
    std::memset(msg_line, 'x', 1000);
    msg_line[1000] = '\0';
  };
}

TEST_F(SyncClientTest, AStalledRequestTimesOutTimeoutAfterItsLastProgress) {
  struct Case {
    const char* name;
    SmtpScript script;
    bool in_mail;  // Open first, then Mail times out
    bool large_message = false;
  };
  const std::vector<Case> cases = {
      {"before the greeting", SmtpScript().Silence(), false},
      {"after the greeting", SmtpScript().Reply("220 ready").Silence(), false},
      {"after RCPT TO", SmtpScript::Greeted().Answer(StartsWith("MAIL FROM:"), "250 ok").Silence(), true},
      {"after the final dot", SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage().Silence(), true},
      {"a server that stops reading the message", SmtpScript::UpToData().Reply("354 go ahead").Pause(60s), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server(c.script);
    TSyncSmtpCli client;
    IdleClock clock;
    client.SetClock(clock.Clock());
    PrepareMail(client, server);
    if (c.large_message) SupplyLargeMessage(client);
    client.Timeout = 1;
    LastActivity last(client, clock);
    if (c.in_mail) {
      ASSERT_TRUE(client.SyncOpen()) << client.ErrorMessage();
    }
    EXPECT_FALSE(c.in_mail ? client.SyncMail() : client.SyncOpen());
    const std::uint32_t since_last = clock.Now() - last.at;
    EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(client.State(), smtpReady);
    // Counted from the last progress, and only once: a limit that began
    // again when an older one passed would make it nearly two.
    EXPECT_GE(since_last, 1000u);
    EXPECT_LT(since_last, 1500u);
    server.Stop();
    server.ScriptErrors();
  }
}

// A reply whose lines come one by one, `pause` apart: `lines` lines of
// `code`.
SmtpScript& SendSlowReply(SmtpScript& script, const char* code, int lines, std::chrono::milliseconds pause) {
  std::vector<std::string> pieces;
  for (int i = 1; i < lines; ++i) pieces.push_back(std::string(code) + "-line " + std::to_string(i) + "\r\n");
  pieces.push_back(std::string(code) + " last\r\n");
  return script.SendInPieces(std::move(pieces), pause);
}

TEST_F(SyncClientTest, AReplyMayTakeNoLongerThanItsLimitHoweverSteadilyItComes) {
  // Every line is progress within Timeout; the limit of one reply ends it.
  static constexpr int kFactor = 4;
  struct Case {
    const char* name;
    std::function<SmtpScript(SmtpScript)> slow_reply;  // given what comes before it
    bool in_mail;
    std::int32_t final_reply_timeout;
    bool completes;
  };
  const auto slow = [](const char* code, int lines) {
    // 200 ms apart on the client's clock, which runs kFactor times as fast.
    return [code, lines](SmtpScript script) { return SendSlowReply(script, code, lines, 200ms / kFactor); };
  };
  const std::vector<Case> cases = {
      {"the greeting", [&](SmtpScript s) { return slow("220", 30)(s); }, false, 600, false},
      {"the reply to RCPT TO",
       [&](SmtpScript s) { return slow("250", 30)(s.Answer(StartsWith("MAIL FROM:"), "250 ok").Expect(StartsWith("RCPT TO:"))); },
       true, 600, false},
      // The reply to "." has a limit of its own: longer, as the server may
      // check the message before it answers.
      {"the reply to the final dot, within its own limit",
       [&](SmtpScript s) { return slow("250", 8)(s.Answer(StartsWith("MAIL FROM:"), "250 ok").Answer(StartsWith("RCPT TO:"), "250 ok").Answer("DATA", "354 go").ReceiveMessage()); },
       true, 3, true},
      {"the reply to the final dot, past its own limit",
       [&](SmtpScript s) { return slow("250", 30)(s.Answer(StartsWith("MAIL FROM:"), "250 ok").Answer(StartsWith("RCPT TO:"), "250 ok").Answer("DATA", "354 go").ReceiveMessage()); },
       true, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SmtpScript opening = c.in_mail ? SmtpScript::Greeted() : SmtpScript();
    ScriptedSmtpServer server(c.slow_reply(opening).Answer("QUIT", "221 bye").Silence());
    TSyncSmtpCli client;
    const FastClock clock(kFactor);
    client.SetClock(clock.Clock());
    ClientEvents events(client);
    PrepareMail(client, server);
    client.Timeout = 1;
    client.ReplyTimeout = 1;
    client.FinalReplyTimeout = c.final_reply_timeout;
    if (c.in_mail) {
      ASSERT_TRUE(client.SyncOpen()) << client.ErrorMessage();
    }
    const std::size_t responses_before = events.responses.size();
    EXPECT_EQ(c.in_mail ? client.SyncMail() : client.SyncOpen(), c.completes) << client.ErrorMessage();
    if (!c.completes) {
      EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
      // Ended by the limit, with lines of the reply still to come.
      EXPECT_GT(events.responses.size(), responses_before);
      EXPECT_FALSE(events.responses.back().ends_with(" last"));
    }
    client.Abort();
    server.Stop();
    server.ScriptErrors();
  }
}

TEST_F(SyncClientTest, AReplyOfMoreLinesThanTheLimitFailsAsATimeOut) {
  struct Case {
    std::size_t limit;
    std::size_t lines;
  };
  const std::vector<Case> cases = {{3, 3}, {3, 4}, {10'000, 10'000}, {10'000, 10'001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines, at most " + std::to_string(c.limit));
    std::string reply;
    for (std::size_t i = 1; i < c.lines; ++i) reply += "250-\r\n";
    reply += "250\r\n";
    ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Expect("EHLO me").Send(reply).Silence());
    TSyncSmtpCli client;
    ClientEvents events(client);
    PrepareMail(client, server);
    if (c.limit != 10'000) client.MaxReplyLines = c.limit;
    EXPECT_EQ(client.MaxReplyLines, c.limit);
    const bool fits = c.lines <= c.limit;
    EXPECT_EQ(client.SyncOpen(), fits) << client.ErrorMessage();
    if (fits) {
      EXPECT_EQ(events.responses.size(), c.lines + 1);
      client.Abort();
    } else {
      EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
      EXPECT_EQ(client.StatusCode(), 426);
      EXPECT_EQ(client.RequestResult(), 426);
      EXPECT_EQ(events.responses.size(), c.limit + 1);  // the greeting, and the lines up to the limit
      ASSERT_TRUE(server.WaitForSessionEnd());  // dropped
    }
    EXPECT_EQ(client.State(), smtpReady);
  }
}

TEST_F(SyncClientTest, TheDeadlineHoldsWhereTheTickCounterWraps) {
  for (const std::uint64_t wrap : {std::uint64_t{1} << 31, std::uint64_t{1} << 32}) {
    SCOPED_TRACE(wrap);
    // The counter passes `wrap` 300 ms into the one-second wait.
    const auto base = static_cast<std::uint32_t>(wrap - 300);
    IdleClock clock(base);
    ScriptedSmtpServer server(SmtpScript().Silence());
    TSyncSmtpCli client;
    client.SetClock(clock.Clock());
    PrepareMail(client, server);
    client.Timeout = 1;
    EXPECT_FALSE(client.SyncOpen());
    const std::uint32_t waited = clock.Now() - base;
    EXPECT_GE(waited, 1000u);
    EXPECT_LT(waited, 1500u);
    EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
  }
}

TEST_F(SyncClientTest, WithoutATimeoutTheWaitEndsOnlyWhenTheApplicationTerminates) {
  ScriptedSmtpServer server(SmtpScript().Silence());
  TSyncSmtpCli client;
  PrepareMail(client, server);
  client.Timeout = 0;
  platform::MessageQueue& queue = platform::MessageQueue::Current();
  client.ReplyTimeout = 0;
  IdleClock clock;
  client.SetClock(clock.Clock());
  // Past the limits the other tests set, then the quit.
  std::thread quitter([&queue, &clock] {
    while (clock.Now() < 3000) std::this_thread::sleep_for(1ms);
    queue.PostQuit();
  });
  EXPECT_FALSE(client.SyncOpen());
  quitter.join();
  EXPECT_TRUE(platform::Application::Terminated());
  EXPECT_EQ(client.Outcome().Kind, ocInterrupted);
  EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
  EXPECT_EQ(client.State(), smtpReady);
}

TEST_F(SyncClientTest, OnceTerminatingEveryWaitThatWouldBlockEndsAtOnce) {
  ScriptedSmtpServer server(SmtpScript().Silence());
  TSyncSmtpCli client;
  PrepareMail(client, server);
  IdleClock clock;
  client.SetClock(clock.Clock());
  platform::Application::Terminate();
  EXPECT_FALSE(client.SyncOpen());
  EXPECT_EQ(clock.Waits(), 0);
  EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
  EXPECT_EQ(client.StatusCode(), 426);
  EXPECT_EQ(client.State(), smtpReady);  // after Abort
  // A request that completes before the wait still succeeds.
  TSyncSmtpCli idle;
  EXPECT_TRUE(idle.SyncQuit());
}

TEST_F(SyncClientTest, RequestsThatCannotStartFailAtOnceAndChangeNothing) {
  ScriptedSmtpServer server(SmtpScript()
                                .Reply("220 ready")
                                .Answer("EHLO me", "554 not you")
                                .Answer("QUIT", "221 bye")
                                .Close());
  TSyncSmtpCli client;
  PrepareMail(client, server);
  EXPECT_FALSE(client.SyncOpen());
  ASSERT_EQ(client.ErrorMessage(), "554 not you");

  client.RcptName.clear();
  IdleClock clock;
  client.SetClock(clock.Clock());
  EXPECT_FALSE(client.SyncRcptTo());  // "RcptName list is empty"
  EXPECT_FALSE(client.SyncConnect());  // "SMTP component already connected"
  EXPECT_EQ(clock.Waits(), 0);
  EXPECT_EQ(client.ErrorMessage(), "554 not you");
  EXPECT_EQ(client.RequestResult(), 554);
  EXPECT_EQ(client.State(), smtpReady);

  // No Abort happened: the connection still carries QUIT.
  EXPECT_TRUE(client.SyncQuit());
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"EHLO me", "QUIT"}));
}

TEST_F(SyncClientTest, QuitAndAbortWithoutAConnectionCompleteAtOnce) {
  TSyncSmtpCli client;
  EXPECT_TRUE(client.SyncQuit());
  EXPECT_TRUE(client.SyncAbort());
  EXPECT_EQ(client.State(), smtpReady);
}

TEST_F(SyncClientTest, ARefusedConnectionFailsWith500) {
  asio::io_context context;
  std::uint16_t port = 0;
  {
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  TSyncSmtpCli client;
  client.Host = "127.0.0.1";
  client.Port = std::to_string(port);
  EXPECT_FALSE(client.SyncOpen());
  EXPECT_EQ(client.StatusCode(), 500);
  EXPECT_EQ(client.RequestResult(), 500);
  EXPECT_EQ(client.RequestError(), 10061);
}

TEST_F(SyncClientTest, AServerThatClosesDuringTheTransferFailsTheMail) {
  ScriptedSmtpServer server(SmtpScript::UpToData().Reply("354 go ahead").CloseAfterDataBytes(50));
  TSyncSmtpCli client;
  PrepareMail(client, server);
  client.MailMessage.assign(5000, "a line of text to keep the transfer busy");
  ASSERT_TRUE(client.SyncOpen());
  EXPECT_FALSE(client.SyncMail());
  EXPECT_EQ(client.RequestResult(), 10004);
  EXPECT_EQ(client.RequestError(), 10004);
  EXPECT_TRUE(server.Messages().empty());
  // The send job's SyncQuit then has nothing to quit.
  IdleClock clock;
  client.SetClock(clock.Clock());
  client.SyncQuit();
  EXPECT_EQ(clock.Waits(), 0);
}

TEST_F(SyncClientTest, AnExceptionFromAHandlerEndsItsRequestWithoutAbort) {
  ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Answer("QUIT", "221 bye").Close());
  TSyncSmtpCli client;
  ClientEvents events(client);
  PrepareMail(client, server);
  client.OnResponse = [](TCustomSmtpClient*, const std::string&) { throw std::runtime_error("handler failed"); };
  EXPECT_FALSE(client.SyncOpen());
  EXPECT_EQ(client.ErrorMessage(), "500 handler failed");
  EXPECT_EQ(client.RequestResult(), 500);
  EXPECT_EQ(client.State(), smtpReady);  // not left waiting for a greeting already taken
  // The connection still stands and carries the next request.
  client.OnResponse = nullptr;
  EXPECT_TRUE(client.SyncQuit());
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"QUIT"}));
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 500}, {rqQuit, 0}}));
}

// A step that raises in the middle of a sequence ends it, and no later
// request runs what was left of it: QUIT goes alone, and after its 221
// nothing follows. The envelope's addresses are all checked before any of
// its commands goes.
TEST_F(SyncClientTest, AStepThatRaisesEndsItsSequence) {
  struct Case {
    const char* name;
    std::function<void(TSyncSmtpCli&)> set;
    std::vector<std::string> commands;  // up to QUIT
    std::string error_message;
  };
  const std::vector<Case> cases = {
      {"no recipient", [](TSyncSmtpCli& c) { c.RcptName.clear(); }, {"EHLO me"}, "500 RcptName list is empty"},
      {"a second recipient with a line break",
       [](TSyncSmtpCli& c) { c.RcptName = {"b@example.com", "c@example.com\r\nDATA"}; }, {"EHLO me"},
       "500 Invalid envelope address: is not one address (a blank, a bracket or a control character outside quotes, "
       "or text after it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpScript script = SmtpScript::Greeted();
    ScriptedSmtpServer server(script.Answer("QUIT", "221 bye").Silence());
    TSyncSmtpCli client;
    ClientEvents events(client);
    PrepareMail(client, server);
    c.set(client);
    ASSERT_TRUE(client.SyncOpen());
    EXPECT_FALSE(client.SyncMail());
    EXPECT_EQ(client.State(), smtpReady);
    EXPECT_EQ(client.ErrorMessage(), c.error_message);
    EXPECT_TRUE(client.SyncQuit());
    PumpFor(200ms);  // room for a step left over to show
    client.Abort();
    ASSERT_TRUE(server.WaitForSessionEnd());
    std::vector<std::string> expected = c.commands;
    expected.push_back("QUIT");
    EXPECT_EQ(server.Commands(), expected);
    // Each request completed once.
    EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 0}, {rqMail, 500}, {rqQuit, 0}}));
  }
}

TEST_F(SyncClientTest, AStepThatRaisesInOpenEndsIt) {
  // EHLO cannot go out once the greeting has come: Open ends there, and
  // the connection carries QUIT.
  ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Answer("QUIT", "221 bye").Silence());
  TSyncSmtpCli client;
  ClientEvents events(client);
  PrepareMail(client, server);
  client.SignOn = "me\r\nMAIL FROM:<x@example.com>";
  EXPECT_FALSE(client.SyncOpen());
  EXPECT_EQ(client.ErrorMessage(), "500 SMTP command contains a line break: refused");
  EXPECT_EQ(client.State(), smtpReady);
  EXPECT_TRUE(client.SyncQuit());
  PumpFor(200ms);
  client.Abort();
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"QUIT"}));
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 500}, {rqQuit, 0}}));
}

TEST_F(SyncClientTest, ARealServerTakesTheWholeDialogue) {
  TESSIVA_SKIP_WITHOUT_REAL_SMTP_SERVER();
  tessiva::test::RealSmtpServer server;
  tessiva::test::TempDir dir;
  const std::string data(100'000, '\x7f');
  const auto file = dir.WriteFile("data.bin", data);
  TSyncSmtpCli client;
  client.Host = "127.0.0.1";
  client.Port = std::to_string(server.Port());
  client.SignOn = "tessiva.test";
  client.FromName = "a@example.com";
  client.RcptName = {"b@example.com"};
  client.HdrFrom = "a@example.com";
  client.HdrTo = "b@example.com";
  client.HdrSubject = "Synchron";
  client.MailMessage = {"Hallo", "."};
  client.EmailFiles = {file.string()};
  ASSERT_TRUE(client.SyncOpen()) << client.ErrorMessage() << "\n" << server.Log();
  ASSERT_TRUE(client.SyncMail()) << client.ErrorMessage() << "\n" << server.Log();
  EXPECT_TRUE(client.SyncQuit());
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  const auto parsed = tessiva::test::ParseMessageFile(server.Messages().at(0).file);
  EXPECT_TRUE(parsed.defects.empty());
  EXPECT_EQ(parsed.Header("Subject"), "Synchron");
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_TRUE(parsed.attachments[0].data == data);
}

}  // namespace
}  // namespace tessiva::smtp::test
