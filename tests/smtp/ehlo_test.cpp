// EHLO: Open says it first and falls back to HELO where an old server
// refuses it; the capabilities belong to one connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_harness.h"
#include "smtp/custom_smtp_client.h"
#include "smtp/sync_smtp_cli.h"

namespace tessiva::smtp::test {
namespace {

using Lines = std::vector<std::string>;

TEST(Ehlo, AnOldServersRefusalLetsHeloFollowAndTheMailGoOut) {
  for (const char* refusal : {"500 syntax error, command unrecognized", "502 command not implemented",
                              "504 command parameter not implemented", "550 not here"}) {
    SCOPED_TRACE(refusal);
    MailSession<TCustomSmtpClient> session(SmtpScript()
                                               .Reply("220 old server")
                                               .Answer("EHLO me", refusal)
                                               .Answer("HELO me", "250 old server")
                                               .Answer("MAIL FROM:<a@example.com>", "250 ok")
                                               .Answer("RCPT TO:<b@example.com>", "250 ok")
                                               .Answer("DATA", "354 go ahead")
                                               .ReceiveMessage()
                                               .Reply("250 queued")
                                               .Answer("QUIT", "221 bye")
                                               .Close());
    EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
    EXPECT_EQ(session.events.done.front(), (RequestDoneEvent{rqOpen, 0}));
    EXPECT_FALSE(session.client.Capabilities().extended);
    EXPECT_EQ(session.Message().text.rfind("From: a@example.com\r\n", 0), 0u);
    // The refusal was no failure of Open.
    EXPECT_EQ(session.events.commands, (Lines{"EHLO me", "HELO me", "MAIL FROM:<a@example.com>",
                                              "RCPT TO:<b@example.com>", "DATA", ".", "QUIT"}));
  }
}

TEST(Ehlo, AnyOtherRefusalEndsOpenWithoutHelo) {
  struct Case {
    const char* reply;
    std::uint16_t error;
  };
  // 421: the server is closing the session; a 5xx of no old server's kind
  // refuses this client, not EHLO.
  for (const Case& c : {Case{"421 4.3.2 shutting down", 421}, Case{"554 5.7.1 not you", 554}}) {
    SCOPED_TRACE(c.reply);
    ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Answer("EHLO me", c.reply).Close());
    TSyncSmtpCli client;
    ClientEvents events(client);
    PointAt(client, server);
    client.SignOn = "me";
    EXPECT_FALSE(client.SyncOpen());
    EXPECT_EQ(client.RequestResult(), c.error);
    EXPECT_EQ(client.ErrorMessage(), c.reply);
    EXPECT_EQ(client.State(), smtpReady);
    ASSERT_TRUE(server.WaitForSessionEnd());
    EXPECT_EQ(server.Commands(), Lines{"EHLO me"});
    EXPECT_EQ(events.commands, Lines{"EHLO me"});
    EXPECT_FALSE(client.Capabilities().extended);
  }
}

TEST(Ehlo, OnItsOwnItIsARequestOfItsOwn) {
  ScriptedSmtpServer server(SmtpScript()
                                .Reply("220 ready")
                                .Expect("EHLO me")
                                .Reply({"250-here", "250 PIPELINING"})
                                .Answer("EHLO me", "502 not any more")
                                .Answer("QUIT", "221 bye")
                                .Close());
  TSyncSmtpCli client;
  ClientEvents events(client);
  PointAt(client, server);
  client.SignOn = "me";
  ASSERT_TRUE(client.SyncConnect());
  EXPECT_TRUE(client.SyncEhlo());
  EXPECT_TRUE(client.Capabilities().pipelining);
  // Refused, it fails with the refusal, and no HELO is sent for it.
  EXPECT_FALSE(client.SyncEhlo());
  EXPECT_EQ(client.RequestResult(), 502);
  EXPECT_FALSE(client.Capabilities().extended);
  EXPECT_TRUE(client.SyncQuit());
  PumpFor(50ms);
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqConnect, 0}, {rqEhlo, 0}, {rqEhlo, 502}, {rqQuit, 0}}));
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Commands(), (Lines{"EHLO me", "EHLO me", "QUIT"}));
}

TEST(Ehlo, WhatOneServerOfferedIsForgottenWithItsConnection) {
  ScriptedSmtpServer server(std::vector<SmtpScript>{
      SmtpScript::Offering({"SIZE 1000", "PIPELINING", "8BITMIME"}).Answer("QUIT", "221 bye").Close(),
      SmtpScript().Reply("220 ready").Answer("QUIT", "221 bye").Close()});
  TSyncSmtpCli client;
  ClientEvents events(client);
  PointAt(client, server);
  client.SignOn = "me";
  ASSERT_TRUE(client.SyncOpen());
  EXPECT_EQ(client.Capabilities().size_limit, 1000u);
  ASSERT_TRUE(client.SyncQuit());
  ASSERT_TRUE(PumpUntil([&] { return events.sessions_closed == 1; }));
  ASSERT_TRUE(client.SyncConnect());
  EXPECT_EQ(client.Capabilities(), SmtpCapabilities{});  // before any EHLO
  ASSERT_TRUE(client.SyncQuit());
  ASSERT_TRUE(server.WaitForSessionEnd(10s, 2));
}

}  // namespace
}  // namespace tessiva::smtp::test
