// Connecting, the single commands, Abort and the Open and Mail sequences.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_harness.h"
#include "platform/async_socket.h"
#include "smtp/custom_smtp_client.h"

namespace tessiva::smtp::test {
namespace {

using tessiva::test::AnyLine;

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t ClosedPort() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

// Connects `client` to a server that has just greeted.
void ConnectTo(TCustomSmtpClient& client, ClientEvents& events, const ScriptedSmtpServer& server) {
  PointAt(client, server);
  client.Connect();
  ASSERT_TRUE(events.WaitForDone(events.done.size() + 1));
  ASSERT_EQ(events.done.back(), (RequestDoneEvent{rqConnect, 0}));
}

TEST(Envelope, AddressesGoOutInSmtpForm) {
  struct Case {
    const char* given;
    const char* sent;
  };
  const std::vector<Case> cases = {
      {"jd@example.com", "<jd@example.com>"},
      {"  jd@example.com \t", "<jd@example.com>"},
      {"<jd@example.com>", "<jd@example.com>"},
      {"John Doe <jd@example.com>", "<jd@example.com>"},
      {"\"Doe, John\" <jd@example.com>", "<jd@example.com>"},
  };
  SmtpScript script;
  script.Reply("220 ready");
  for (std::size_t i = 0; i < 2 * cases.size(); ++i) script.Answer(AnyLine(), "250 ok");
  ScriptedSmtpServer server(script.Answer("QUIT", "221 bye").Close());

  TCustomSmtpClient client;
  ClientEvents events(client);
  ConnectTo(client, events, server);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    client.FromName = c.given;
    client.MailFrom();
    ASSERT_TRUE(events.WaitForDone(events.done.size() + 1));
    client.RcptName = {c.given};
    client.RcptTo();
    ASSERT_TRUE(events.WaitForDone(events.done.size() + 1));
    expected.push_back(std::string("MAIL FROM:") + c.sent);
    expected.push_back(std::string("RCPT TO:") + c.sent);
  }
  QuitAndWait(client, events);
  ASSERT_TRUE(server.WaitForSessionEnd());
  expected.push_back("QUIT");
  EXPECT_EQ(server.Commands(), expected);
}

// What is not one address never reaches the wire: text after it would pass
// as a parameter of the command. The null path is a sender's only.
TEST(Envelope, WhatIsNotOneAddressIsRefusedBeforeItIsSent) {
  ScriptedSmtpServer server(SmtpScript()
                                .Reply("220 ready")
                                .Answer("MAIL FROM:<>", "250 ok")
                                .Answer("MAIL FROM:<>", "250 ok")
                                .Answer("QUIT", "221 bye")
                                .Close());
  TCustomSmtpClient client;
  ClientEvents events(client);
  ConnectTo(client, events, server);
  for (const char* given : {"jd@example.com>", "a@example.org> NOTIFY=NEVER", "anna <anna@example.org",
                            "two words@example.org", "John <jd@example.com> (work)", "<>", ""}) {
    SCOPED_TRACE(given);
    client.RcptName = {given};
    EXPECT_TRUE(SmtpErrorOf([&] { client.RcptTo(); }).starts_with("Invalid envelope address: ")) << given;
    if (std::string_view(given).empty() || std::string_view(given) == "<>") continue;
    client.FromName = given;
    EXPECT_TRUE(SmtpErrorOf([&] { client.MailFrom(); }).starts_with("Invalid envelope address: ")) << given;
    EXPECT_EQ(client.State(), smtpReady);
  }
  client.RcptName = {std::string(65, 'l') + "@example.org"};
  EXPECT_EQ(SmtpErrorOf([&] { client.RcptTo(); }), "Invalid envelope address: has a local part of more than 64 octets");
  // The client asks for no SMTPUTF8, without which RFC 6531 lets no such address go.
  client.RcptName = {"jürgen@köln.example"};
  EXPECT_EQ(SmtpErrorOf([&] { client.RcptTo(); }),
            "Invalid envelope address: holds characters outside ASCII (an international address, which needs SMTPUTF8)");
  for (const char* null_path : {"", "<>"}) {
    client.FromName = null_path;
    client.MailFrom();
    ASSERT_TRUE(events.WaitForDone(events.done.size() + 1));
  }
  QuitAndWait(client, events);
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"MAIL FROM:<>", "MAIL FROM:<>", "QUIT"}));
}

TEST(SingleCommands, SendTheirTextsAndExpectTheirCodes) {
  ScriptedSmtpServer server(SmtpScript()
                                .Reply("220 ready")
                                .Answer("HELO " + platform::TAsyncSocket::LocalHostName(), "250 hello")
                                .Answer("VRFY b@example.com", "252 cannot verify")
                                .Answer("RSET", "250 reset")
                                .Answer("QUIT", "221 bye")
                                .Close());
  TCustomSmtpClient client;
  ClientEvents events(client);
  ConnectTo(client, events, server);
  client.Helo();  // SignOn empty: the local host name
  ASSERT_TRUE(events.WaitForDone(2));
  client.HdrTo = "b@example.com";
  client.Vrfy();
  ASSERT_TRUE(events.WaitForDone(3));
  client.Rset();
  ASSERT_TRUE(events.WaitForDone(4));
  client.Quit();
  ASSERT_TRUE(events.WaitForDone(5));
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{
                             {rqConnect, 0}, {rqHelo, 0}, {rqVrfy, 252}, {rqRset, 0}, {rqQuit, 0}}));
  EXPECT_EQ(events.display.at(1), "> HELO " + platform::TAsyncSocket::LocalHostName());
  EXPECT_EQ(events.display.at(2), "< 250 hello");
}

TEST(RcptTo, SendsEveryRecipientAndFailsWithTheFirstRefusal) {
  struct Case {
    const char* name;
    std::vector<const char*> replies;
    std::uint16_t error;
    std::vector<TRefusedRecipient> refused;
  };
  const std::vector<Case> cases = {
      {"all taken", {"250 ok", "251 forwarded", "250 ok"}, 0, {}},
      {"first refused", {"550 no such user", "251 forwarded", "250 ok"}, 550,
       {{"<a@example.com>", "550 no such user", 550}}},
      {"last refused", {"250 ok", "250 ok", "550 no such user"}, 550, {{"<c@example.com>", "550 no such user", 550}}},
      {"the first refusal decides", {"250 ok", "450 try later", "553 not here"}, 450,
       {{"<b@example.com>", "450 try later", 450}, {"<c@example.com>", "553 not here", 553}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpScript script;
    script.Reply("220 ready");
    for (const char* reply : c.replies) script.Answer(StartsWith("RCPT TO:"), reply);
    ScriptedSmtpServer server(script.Close());
    TCustomSmtpClient client;
    ClientEvents events(client);
    ConnectTo(client, events, server);
    client.RcptName = {"a@example.com", "Bea <b@example.com>", "c@example.com"};
    client.RcptTo();
    ASSERT_TRUE(events.WaitForDone(2));
    EXPECT_EQ(events.done.back(), (RequestDoneEvent{rqRcptTo, c.error}));
    EXPECT_EQ(client.RequestResult(), c.error);
    EXPECT_EQ(client.RefusedRecipients(), c.refused);
    EXPECT_EQ(client.ErrorMessage(), c.refused.empty() ? "" : c.refused.front().Reply);
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"RCPT TO:<a@example.com>", "RCPT TO:<b@example.com>",
                                                           "RCPT TO:<c@example.com>"}));
  }
  TCustomSmtpClient idle;
  EXPECT_EQ(SmtpErrorOf([&] { idle.RcptTo(); }), "RcptName list is empty");
}

TEST(Quit, WithoutAConnectionCompletesAtOnceAndSendsNothing) {
  TCustomSmtpClient client;
  ClientEvents events(client);
  client.Quit();
  EXPECT_EQ(client.State(), smtpReady);
  ASSERT_TRUE(events.WaitForDone());
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqQuit, 0}}));
  EXPECT_TRUE(events.commands.empty());
}

TEST(Open, ARefusedGreetingClosesAndFails) {
  ScriptedSmtpServer server(SmtpScript::RefusedGreeting());
  TCustomSmtpClient client;
  ClientEvents events(client);
  PointAt(client, server);
  client.Open();
  ASSERT_TRUE(events.WaitForDone());
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 10004}}));
  EXPECT_EQ(client.RequestResult(), 554);
  EXPECT_EQ(client.ErrorMessage(), "554 no service here");
  EXPECT_TRUE(events.commands.empty());  // no EHLO
  // Not connected any more: a new Open may start.
  EXPECT_EQ(SmtpErrorOf([&] { client.Helo(); }), "SMTP component not connected");
}

TEST(Open, ARefusedConnectionFailsWith500) {
  TCustomSmtpClient client;
  ClientEvents events(client);
  client.Host = "127.0.0.1";
  client.Port = std::to_string(ClosedPort());
  client.Open();
  ASSERT_TRUE(events.WaitForDone());
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 10061}}));
  EXPECT_EQ(client.RequestResult(), 500);
  EXPECT_EQ(client.StatusCode(), 500);
  EXPECT_EQ(client.LastResponse(),
            "500 " + platform::TAsyncSocket::ErrorDesc(10061) + " (Winsock error #10061)");
  EXPECT_EQ(client.ErrorMessage(), client.LastResponse());
  EXPECT_EQ(client.State(), smtpReady);
}

TEST(Open, WhileConnectedRaises) {
  ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Silence());
  TCustomSmtpClient client;
  ClientEvents events(client);
  ConnectTo(client, events, server);
  EXPECT_EQ(SmtpErrorOf([&] { client.Open(); }), "SMTP component already connected");
  EXPECT_EQ(SmtpErrorOf([&] { client.Connect(); }), "SMTP component already connected");
  client.Abort();
}

TEST(Open, AnEmptyHostRaisesAndLeavesTheClientReady) {
  TCustomSmtpClient client;
  ClientEvents events(client);
  for (const auto& request : {&TCustomSmtpClient::Open, &TCustomSmtpClient::Connect}) {
    EXPECT_THROW((client.*request)(), platform::ESocketException);
    EXPECT_EQ(client.State(), smtpReady);
  }
  // The next request starts; nothing of the failed ones completes.
  ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Silence());
  ConnectTo(client, events, server);
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqConnect, 0}}));
  client.Abort();
}

TEST(Mail, ARefusedSenderEndsTheSequenceBeforeAnyRecipient) {
  ScriptedSmtpServer server(SmtpScript()
                                .Reply("220 ready")
                                .Answer(StartsWith("MAIL FROM:"), "550 go away")
                                .Answer("QUIT", "221 bye")
                                .Close());
  TCustomSmtpClient client;
  ClientEvents events(client);
  ConnectTo(client, events, server);
  client.FromName = "a@example.com";
  client.RcptName = {"b@example.com"};
  client.Mail();
  ASSERT_TRUE(events.WaitForDone(2));
  EXPECT_EQ(events.done.back(), (RequestDoneEvent{rqMail, 550}));
  EXPECT_EQ(client.ErrorMessage(), "550 go away");
  // Nothing of the sequence is left to run: QUIT is the next command.
  QuitAndWait(client, events);
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"MAIL FROM:<a@example.com>", "QUIT"}));
}

TEST(Mail, ARefusedRecipientEndsTheSequenceBeforeTheMessage) {
  // Whichever recipient is refused, every one is asked for, and no one
  // gets the message.
  for (const bool bad_first : {true, false}) {
    SCOPED_TRACE(bad_first ? "bad@example.com first" : "bad@example.com last");
    const char* first = bad_first ? "550 no such user" : "250 ok";
    const char* second = bad_first ? "250 ok" : "550 no such user";
    ScriptedSmtpServer server(SmtpScript()
                                  .Reply("220 ready")
                                  .Answer(StartsWith("MAIL FROM:"), "250 ok")
                                  .Answer(StartsWith("RCPT TO:"), first)
                                  .Answer(StartsWith("RCPT TO:"), second)
                                  .Answer("QUIT", "221 bye")
                                  .Close());
    TCustomSmtpClient client;
    ClientEvents events(client);
    ConnectTo(client, events, server);
    client.FromName = "a@example.com";
    client.RcptName = bad_first ? std::vector<std::string>{"bad@example.com", "good@example.com"}
                                : std::vector<std::string>{"good@example.com", "bad@example.com"};
    client.Mail();
    ASSERT_TRUE(events.WaitForDone(2));
    EXPECT_EQ(events.done.back(), (RequestDoneEvent{rqMail, 550}));
    EXPECT_EQ(client.RefusedRecipients(),
              (std::vector<TRefusedRecipient>{{"<bad@example.com>", "550 no such user", 550}}));
    EXPECT_EQ(client.ErrorMessage(), "550 no such user");
    EXPECT_EQ(client.State(), smtpReady);
    QuitAndWait(client, events);
    ASSERT_TRUE(server.WaitForSessionEnd());
    EXPECT_EQ(server.Commands().size(), 4u);
    EXPECT_EQ(server.Commands().back(), "QUIT");  // no DATA
    EXPECT_TRUE(server.Messages().empty());
  }
}

TEST(Sequences, ASequenceThatCannotStartLeavesNoStepsBehind) {
  ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Silence());
  TCustomSmtpClient client;
  ClientEvents events(client);
  client.RcptName = {"b@example.com"};
  EXPECT_EQ(SmtpErrorOf([&] { client.Mail(); }), "SMTP component not connected");
  EXPECT_EQ(client.State(), smtpReady);
  // A later Connect is a request of its own, not the rest of that Mail.
  ConnectTo(client, events, server);
  PumpFor(200ms);
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqConnect, 0}}));
  EXPECT_TRUE(events.commands.empty());
  client.Abort();
}

// A client whose Mail asks to verify the recipient when the server's reply
// to the envelope asks for it: a condition that can only be read when its
// step's turn comes.
class VerifyingClient : public TCustomSmtpClient {
 protected:
  StepList MailSteps() const override {
    StepList steps = TCustomSmtpClient::MailSteps();
    steps.insert(steps.begin() + 2, {&TCustomSmtpClient::Vrfy, static_cast<StepCondition>(&VerifyingClient::Asked)});
    return steps;
  }

 private:
  bool Asked() const { return LastResponse().ends_with("verify first"); }
};

TEST(Sequences, AStepsConditionIsReadWhenItsTurnComes) {
  for (const char* recipient_ok : {"250 ok", "250 ok, verify first"}) {
    SCOPED_TRACE(recipient_ok);
    const bool verifies = std::string_view(recipient_ok).ends_with("verify first");
    SmtpScript script;
    script.Reply("220 ready").Answer(StartsWith("MAIL FROM:"), "250 ok").Answer(StartsWith("RCPT TO:"), recipient_ok);
    if (verifies) script.Answer("VRFY b@example.com", "250 b is known");
    script.Answer("DATA", "554 no thanks").Close();
    ScriptedSmtpServer server(std::move(script));
    VerifyingClient client;
    ClientEvents events(client);
    ConnectTo(client, events, server);
    client.RcptName = {"b@example.com"};
    client.HdrTo = "b@example.com";
    client.Mail();
    ASSERT_TRUE(events.WaitForDone(2));
    EXPECT_EQ(events.done.back(), (RequestDoneEvent{rqMail, 554}));
    ASSERT_TRUE(server.WaitForSessionEnd());
    std::vector<std::string> expected = {"MAIL FROM:<>", "RCPT TO:<b@example.com>", "DATA"};
    if (verifies) expected.insert(expected.begin() + 2, "VRFY b@example.com");
    EXPECT_EQ(server.Commands(), expected);
  }
}

TEST(Abort, DuringARequestCompletesItWith10004) {
  ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Silence());
  TCustomSmtpClient client;
  ClientEvents events(client);
  PointAt(client, server);
  client.Open();
  ASSERT_TRUE(PumpUntil([&] { return client.State() == smtpWaitingResponse; }));  // EHLO sent
  client.Abort();
  EXPECT_EQ(client.State(), smtpReady);
  EXPECT_TRUE(events.done.empty());
  ASSERT_TRUE(events.WaitForDone());
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 10004}}));
  EXPECT_EQ(client.RequestResult(), 10004);

  TCustomSmtpClient idle;
  ClientEvents idle_events(idle);
  idle.Abort();
  PumpFor(100ms);
  EXPECT_TRUE(idle_events.done.empty());  // an idle client completes nothing
}

TEST(Abort, DuringANameLookupCompletesTheRequest) {
  TCustomSmtpClient client;
  ClientEvents events(client);
  client.Host = "localhost";
  client.Port = std::to_string(ClosedPort());
  client.Open();
  ASSERT_EQ(client.State(), smtpDnsLookup);
  client.Abort();
  ASSERT_TRUE(events.WaitForDone());
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 10004}}));
  EXPECT_EQ(client.StatusCode(), 500);
  EXPECT_EQ(client.LastResponse(), "500 " + platform::TAsyncSocket::ErrorDesc(10004) + " (Winsock error #10004)");
  EXPECT_EQ(client.State(), smtpReady);
}

}  // namespace
}  // namespace tessiva::smtp::test
