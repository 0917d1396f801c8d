// STARTTLS and TLS from the start, against the scripted server: its TLS
// steps need OpenSSL (Linux); the refusals, the injected bytes and the close
// in the handshake need none and run under Wine too.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <string>
#include <vector>

#include "client_harness.h"
#include "platform/socket_errors.h"
#include "smtp/sync_smtp_cli.h"
#include "support/tls_fixture.h"

namespace tessiva::smtp::test {
namespace {

using tessiva::test::TestCertificates;

// GTEST_SKIP returns from the function it stands in, so this has to be used in the test body
// itself; inside a helper it would leave only the helper and the test would go on. The do/while
// makes the two checks one statement.
#define SKIP_WITHOUT_SCRIPTED_TLS()                                                      \
  do {                                                                                   \
    if (!ScriptedSmtpServer::CanStartTls()) GTEST_SKIP() << "no TLS for the scripted server here"; \
    TESSIVA_SKIP_WITHOUT_TLS_FIXTURES();                                                 \
  } while (false)

// A client that records its TLS sessions among the replies, in order.
class TlsClient {
 public:
  // The handlers below capture this, so a TlsClient has to stay where it was built: a copy or a
  // move would leave them writing to the old object's lists.
  explicit TlsClient(const ScriptedSmtpServer& server) : events(client) {
    PointAt(client, server);
    client.SignOn = "me";
    // The strictest of the STARTTLS modes is the default here. Tests of another mode overwrite
    // Tls.Use after construction and before the first request.
    client.Tls.Use = tlsRequired;
    // The CA file is asked for only where the TLS steps can run, so that the tests without
    // encryption need no certificates.
    if (ScriptedSmtpServer::CanStartTls() && !tessiva::test::HostToolsUnavailable()) {
      client.Tls.CaFile = TestCertificates::Get().CaFile();
    }
    client.OnResponse = [this](TCustomSmtpClient*, const std::string& msg) { dialogue.push_back("< " + msg); };
    client.OnCommand = [this](TCustomSmtpClient*, const std::string& msg) { dialogue.push_back("> " + msg); };
    // Each session goes into both lists: the line in dialogue shows where among commands and
    // replies the encryption began, the copy in sessions keeps the details for later checks.
    client.OnTlsSession = [this](TCustomSmtpClient*, const platform::TlsInfo& session) {
      dialogue.push_back("TLS " + session.SubjectCN + (session.Verified ? " verified" : " not verified"));
      sessions.push_back(session);
    };
  }

  // Runs one request to its end; its completion.
  RequestDoneEvent Run(void (TCustomSmtpClient::*request)()) {
    // Counted before the request starts, because it may complete inside the call itself. With two
    // completions recorded, the wait is for a third, so an older one is never taken for this
    // request's.
    const std::size_t done = events.done.size();
    (client.*request)();
    // A wait that fails gives a pair no test here expects, so the caller's comparison fails
    // instead of reading an older completion.
    if (!events.WaitForDone(done + 1)) return {rqOpen, 0xFFFF};
    return events.done.back();
  }

  // Connected and greeted with HELO, unencrypted.
  void Greet() {
    // ASSERT_EQ needs a function returning void and leaves only this one. With tlsImplicit,
    // Connect completes only after the handshake, so the same two steps serve both kinds of
    // session.
    ASSERT_EQ(Run(&TCustomSmtpClient::Connect), (RequestDoneEvent{rqConnect, 0}));
    ASSERT_EQ(Run(&TCustomSmtpClient::Helo), (RequestDoneEvent{rqHelo, 0}));
  }

  // Members are built in the order of declaration: client has to stand before events, which is
  // constructed from it, and so it also outlives events.
  TCustomSmtpClient client;
  ClientEvents events;
  std::vector<std::string> dialogue;
  std::vector<platform::TlsInfo> sessions;
};

// Stops at the received STARTTLS without a reply, so each test adds the server's answer and
// whatever follows it.
SmtpScript GreetedForStartTls() {
  return SmtpScript().Reply("220 ready").Answer("HELO me", "250 hello").Expect("STARTTLS");
}

TEST(StartTls, UpgradesTheConnectionAndTheDialogueGoesOnEncrypted) {
  SKIP_WITHOUT_SCRIPTED_TLS();
  // The second HELO is part of the script because the client has to introduce itself again once
  // the connection is encrypted.
  ScriptedSmtpServer server(GreetedForStartTls()
                                .Reply("220 go ahead")
                                .StartTls()
                                .Answer("HELO me", "250 hello again")
                                .Answer("MAIL FROM:<a@example.com>", "250 ok")
                                .Answer("QUIT", "221 bye")
                                .Close());
  TlsClient c(server);
  c.client.FromName = "a@example.com";
  c.Greet();
  EXPECT_FALSE(c.client.Encrypted());
  EXPECT_EQ(c.Run(&TCustomSmtpClient::StartTls), (RequestDoneEvent{rqStartTls, 0}));
  EXPECT_TRUE(c.client.Encrypted());
  EXPECT_EQ(c.client.TlsFailure(), tlsfNone);
  // The second call is refused by an exception and sends nothing: the dialogue compared below
  // holds a single STARTTLS.
  EXPECT_THROW(c.client.StartTls(), SmtpException);  // once is all
  EXPECT_EQ(c.Run(&TCustomSmtpClient::Helo), (RequestDoneEvent{rqHelo, 0}));
  EXPECT_EQ(c.Run(&TCustomSmtpClient::MailFrom), (RequestDoneEvent{rqMailFrom, 0}));
  QuitAndWait(c.client, c.events);

  // The whole list is compared because the order is the point: the TLS line has to come after the
  // 220 and before the second HELO.
  EXPECT_EQ(c.dialogue, (std::vector<std::string>{"< 220 ready", "> HELO me", "< 250 hello", "> STARTTLS",
                                                  "< 220 go ahead", "TLS localhost verified", "> HELO me",
                                                  "< 250 hello again", "> MAIL FROM:<a@example.com>", "< 250 ok",
                                                  "> QUIT", "< 221 bye"}));
  ASSERT_EQ(c.sessions.size(), 1u);
  const platform::TlsInfo& session = c.sessions[0];
  EXPECT_EQ(session.Protocol, "TLS 1.3");
  EXPECT_FALSE(session.Cipher.empty());
  EXPECT_EQ(session.Problem, platform::CertificateProblem::kNone);
  ASSERT_TRUE(server.WaitForSessionEnd());
  // The version as the server's end saw it, in its own spelling: "TLSv1.3" here is the client's
  // "TLS 1.3" above.
  EXPECT_EQ(server.Sessions()[0].tls, "TLSv1.3");
  EXPECT_TRUE(server.Sessions()[0].script_completed) << server.Sessions()[0].end;
}

TEST(StartTls, ARefusalLeavesTheSessionAsItWas) {
  ScriptedSmtpServer server(GreetedForStartTls()
                                .Reply("454 4.7.0 TLS not available due to temporary reason")
                                .Answer("QUIT", "221 bye")
                                .Close());
  TlsClient c(server);
  c.Greet();
  // A refusal by the server completes the request with the reply's own code, here 454, not with
  // one of the TLS_E_ codes.
  EXPECT_EQ(c.Run(&TCustomSmtpClient::StartTls), (RequestDoneEvent{rqStartTls, 454}));
  EXPECT_EQ(c.client.ErrorMessage(), "454 4.7.0 TLS not available due to temporary reason");
  // No handshake was begun, so this is a failed command and not a TLS failure.
  EXPECT_EQ(c.client.TlsFailure(), tlsfNone);
  EXPECT_FALSE(c.client.Encrypted());
  // QUIT still goes over the same unencrypted connection, although Tls.Use is tlsRequired: that
  // setting does not make a refused single StartTls request drop the session.
  QuitAndWait(c.client, c.events);
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_TRUE(server.Sessions()[0].script_completed) << server.Sessions()[0].end;
}

TEST(StartTls, BytesBehindThe220EndTheSessionWithNothingMoreSent) {
  // RFC 3207, 5: they came from someone on the way, to be taken for the
  // encrypted server's replies.
  for (const char* injected : {"250 injected\r\n", "250-PIPELINING\r\n250 AUTH PLAIN\r\n", "x"}) {
    SCOPED_TRACE(injected);
    // One Send holds the 220 and the extra bytes, with no step of the script between them. The
    // three inputs are a whole reply, a reply of several lines that looks like an offer of
    // extensions, and a single byte with no line end.
    ScriptedSmtpServer server(GreetedForStartTls().Send(std::string("220 go ahead\r\n") + injected).Silence());
    TlsClient c(server);
    c.Greet();
    EXPECT_EQ(c.Run(&TCustomSmtpClient::StartTls), (RequestDoneEvent{rqStartTls, platform::TLS_E_PLAINTEXT}));
    // Counted as a handshake failure although the handshake never started; the code
    // TLS_E_PLAINTEXT tells the two apart.
    EXPECT_EQ(c.client.TlsFailure(), tlsfHandshake);
    EXPECT_FALSE(c.client.Encrypted());
    EXPECT_EQ(c.dialogue.back(), "< 220 go ahead");  // the bytes are not shown as replies
    EXPECT_EQ(c.Run(&TCustomSmtpClient::Quit), (RequestDoneEvent{rqQuit, 0}));  // with nothing to leave
    ASSERT_TRUE(server.WaitForSessionEnd());
    // No handshake, no QUIT: the client closed the connection.
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"HELO me", "STARTTLS"}));
  }
}

TEST(StartTls, AConnectionClosedInTheHandshakeIsLost) {
  ScriptedSmtpServer server(GreetedForStartTls().Reply("220 go ahead").CloseOnInput());
  TlsClient c(server);
  c.Greet();
  // Kept instead of compared as a pair, because either of two error codes is right.
  const RequestDoneEvent done = c.Run(&TCustomSmtpClient::StartTls);
  EXPECT_EQ(done.request, rqStartTls);
  // Reset, or aborted (Winsock's names are macros under Windows).
  EXPECT_TRUE(done.error == 10054 || done.error == 10053) << done.error;
  EXPECT_EQ(c.client.TlsFailure(), tlsfHandshake);
  EXPECT_FALSE(c.client.Encrypted());
  EXPECT_FALSE(c.client.TlsSession().Reason.empty());
  ASSERT_TRUE(server.WaitForSessionEnd());
}

TEST(StartTls, ACertificateThatFailsTheCheckEndsTheSessionUnlessContinuingWasAskedFor) {
  SKIP_WITHOUT_SCRIPTED_TLS();
  // An error of 0 also marks the case in which the session goes on; the script, the checks and the
  // expected commands below all branch on it.
  struct Case {
    const char* certificate;
    TSmtpTlsUse use;
    bool continue_unverified;
    std::uint16_t error;
    platform::CertificateProblem problem;
  };
  const Case cases[] = {
      {"expired.pem", tlsRequired, false, platform::TLS_E_UNTRUSTED, platform::CertificateProblem::kExpired},
      {"other-name.pem", tlsIfOffered, false, platform::TLS_E_UNTRUSTED, platform::CertificateProblem::kNameMismatch},
      {"forged.pem", tlsIfOffered, true, 0, platform::CertificateProblem::kUnknownIssuer},
      // Where STARTTLS is required, going on unverified is not an option.
      {"self-signed.pem", tlsRequired, true, platform::TLS_E_UNTRUSTED, platform::CertificateProblem::kSelfSigned},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.certificate);
    SmtpScript script = GreetedForStartTls().Reply("220 go ahead").StartTls(k.certificate);
    // Only a client that goes on sends QUIT. After a failed check it closes without one, and these
    // steps would never be reached.
    if (k.error == 0) script.Answer("QUIT", "221 bye").Close();
    ScriptedSmtpServer server(script);
    TlsClient c(server);
    c.client.Tls.Use = k.use;
    c.client.Tls.ContinueUnverified = k.continue_unverified;
    c.Greet();
    EXPECT_EQ(c.Run(&TCustomSmtpClient::StartTls), (RequestDoneEvent{rqStartTls, k.error}));
    // The problem is reported in every case, also where the session continues, so a caller can see
    // what it accepted.
    EXPECT_EQ(c.client.TlsSession().Problem, k.problem) << c.client.TlsSession().Reason;
    EXPECT_FALSE(c.client.TlsSession().Verified);
    if (k.error == 0) {
      EXPECT_TRUE(c.client.Encrypted());
      EXPECT_EQ(c.dialogue.back(), "TLS localhost not verified");
      QuitAndWait(c.client, c.events);
    } else {
      EXPECT_EQ(c.client.TlsFailure(), tlsfHandshake);
      // The message may say more than the reason, so it is searched for the reason and not
      // compared with it.
      EXPECT_NE(c.client.ErrorMessage().find(c.client.TlsSession().Reason), std::string::npos)
          << c.client.ErrorMessage();
      // OnTlsSession does not fire for a session that was turned down; the details are then read
      // from TlsSession().
      EXPECT_TRUE(c.sessions.empty());
    }
    ASSERT_TRUE(server.WaitForSessionEnd());
    server.ScriptErrors();
    std::vector<std::string> commands = {"HELO me", "STARTTLS"};
    if (k.error == 0) commands.push_back("QUIT");
    EXPECT_EQ(server.Commands(), commands);
  }
}

TEST(StartTls, AServerOfTls10OnlyIsRefused) {
  SKIP_WITHOUT_SCRIPTED_TLS();
  ScriptedSmtpServer server(GreetedForStartTls().Reply("220 go ahead").StartTls("localhost.pem", "1.0"));
  TlsClient c(server);
  c.Greet();
  // TLS_E_HANDSHAKE and not TLS_E_UNTRUSTED: the version is what failed, not the check of the
  // certificate.
  EXPECT_EQ(c.Run(&TCustomSmtpClient::StartTls), (RequestDoneEvent{rqStartTls, platform::TLS_E_HANDSHAKE}));
  EXPECT_EQ(c.client.TlsFailure(), tlsfHandshake);
  ASSERT_TRUE(server.WaitForSessionEnd());
  // Empty, as no handshake was finished at the server's end either.
  EXPECT_EQ(server.Sessions()[0].tls, "");
}

TEST(StartTls, ASilentHandshakeTimesOut) {
  ScriptedSmtpServer server(GreetedForStartTls().Reply("220 go ahead").Silence());
  // Tls.Use is left at its default here: a STARTTLS requested directly is sent all the same.
  TSyncSmtpCli client;
  PointAt(client, server);
  client.SignOn = "me";
  client.Timeout = 1;
  ASSERT_TRUE(client.SyncConnect());
  ASSERT_TRUE(client.SyncHelo());
  EXPECT_FALSE(client.SyncStartTls());
  EXPECT_EQ(client.ErrorMessage(), "426 Timeout");
  // The time-out leaves the client ready for another request, not stuck in the handshake.
  EXPECT_EQ(client.State(), smtpReady);
  server.Stop();
  server.ScriptErrors();  // the handshake's bytes reached Silence as a line, or did not
}

// Open: EHLO, HELO where refused, STARTTLS as Tls asks and the server
// offers, then EHLO again; the second reply's offer is the one that counts.
TEST(OpenWithTls, StartTlsWhereAskedAndOfferedAndEhloAgain) {
  // Builds the greeting and one EHLO reply. {"SIZE 100", "STARTTLS"} gives "250-localhost",
  // "250-SIZE 100" and "250 STARTTLS": only the last line has the blank that ends a reply, so the
  // list must not be empty.
  const auto offering = [](std::vector<std::string> extensions) {
    SmtpScript script;
    script.Reply("220 ready").Expect("EHLO me");
    std::string reply = "250-localhost\r\n";
    for (std::size_t i = 0; i < extensions.size(); ++i) {
      reply += (i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i] + "\r\n";
    }
    return script.Send(reply);
  };
  struct Case {
    const char* name;
    // Set where the server itself has to speak TLS. The other cases run without it.
    bool needs_tls;
    TSmtpTlsUse use;
    SmtpScript script;
    RequestDoneEvent done;
    TSmtpTlsFailure failure;
    std::vector<std::string> commands;
    bool encrypted;
  };
  const Case cases[] = {
      {"offered, asked where offered",
       true,
       tlsIfOffered,
       offering({"SIZE 100", "STARTTLS"})
           .Answer("STARTTLS", "220 go ahead")
           .StartTls()
           .Expect("EHLO me")
           .Reply({"250-localhost", "250 AUTH PLAIN"}),
       {rqOpen, 0},
       tlsfNone,
       {"EHLO me", "STARTTLS", "EHLO me"},
       true},
      {"not offered, asked where offered", false, tlsIfOffered, offering({"SIZE 100"}), {rqOpen, 0}, tlsfNone,
       {"EHLO me"}, false},
      {"not offered, required: nothing more is sent",
       false,
       tlsRequired,
       offering({"SIZE 100", "PIPELINING"}),
       {rqOpen, 500},
       tlsfNotOffered,
       {"EHLO me"},
       false},
      {"a server of HELO alone, required",
       false,
       tlsRequired,
       SmtpScript().Reply("220 ready").Answer("EHLO me", "502 unknown").Answer("HELO me", "250 hello"),
       {rqOpen, 500},
       tlsfNotOffered,
       {"EHLO me", "HELO me"},
       false},
      {"offered, not asked", false, tlsNone, offering({"STARTTLS"}), {rqOpen, 0}, tlsfNone, {"EHLO me"}, false},
      {"offered again inside TLS from the start",
       true,
       tlsImplicit,
       SmtpScript().StartTls().Reply("220 ready").Expect("EHLO me").Reply({"250-localhost", "250 STARTTLS"}),
       {rqOpen, 0},
       tlsfNone,
       {"EHLO me"},
       true},
      {"the second EHLO refused: no HELO after STARTTLS",
       true,
       tlsRequired,
       offering({"STARTTLS"}).Answer("STARTTLS", "220 go ahead").StartTls().Answer("EHLO me", "502 unknown"),
       {rqOpen, 502},
       tlsfNone,
       {"EHLO me", "STARTTLS", "EHLO me"},
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Passes over this case alone; GTEST_SKIP would end the test and lose the cases that need no
    // TLS.
    if (k.needs_tls && (!ScriptedSmtpServer::CanStartTls() || tessiva::test::HostToolsUnavailable())) continue;
    // The cases are const and Silence adds a step, so it is added to a copy. It keeps the server
    // from closing first, and whatever the client sends beyond the expected commands would show in
    // Commands().
    ScriptedSmtpServer server(SmtpScript(k.script).Silence());
    TlsClient c(server);
    c.client.Tls.Use = k.use;
    EXPECT_EQ(c.Run(&TCustomSmtpClient::Open), k.done);
    EXPECT_EQ(c.client.TlsFailure(), k.failure);
    EXPECT_EQ(c.client.Encrypted(), k.encrypted);
    EXPECT_EQ(c.sessions.size(), k.encrypted ? 1u : 0u);
    const SmtpCapabilities& offer = c.client.Capabilities();
    // tlsImplicit is left out because it sends a single EHLO, whose reply offers STARTTLS and no
    // AUTH. In the remaining case the first reply offered SIZE and STARTTLS, the second only AUTH,
    // so each of the three flags tells the replies apart.
    if (k.done.error == 0 && k.encrypted && k.use != tlsImplicit) {
      // The reply over TLS counts, not the one before it.
      EXPECT_TRUE(offer.auth);
      EXPECT_FALSE(offer.size);
      EXPECT_FALSE(offer.start_tls);
    }
    // The first EHLO had offered STARTTLS and the second was refused, so an offer still standing
    // here could only be the one received unencrypted.
    if (k.done.error == 502) {
      EXPECT_EQ(offer, SmtpCapabilities{});  // forgotten at the upgrade
    }
    if (k.failure == tlsfNotOffered) {
      EXPECT_EQ(c.client.ErrorMessage(), "500 The server does not offer STARTTLS, and the session must be encrypted");
    }
    // Open leaves the connection standing when it succeeds and the script ends in silence, so
    // without Abort the wait for the session's end would have nothing to end it.
    c.client.Abort();
    ASSERT_TRUE(server.WaitForSessionEnd());
    EXPECT_EQ(server.Commands(), k.commands);
  }
}

TEST(ImplicitTls, TheSessionIsEncryptedBeforeTheGreeting) {
  SKIP_WITHOUT_SCRIPTED_TLS();
  ScriptedSmtpServer server(
      SmtpScript().StartTls().Reply("220 ready").Answer("HELO me", "250 hello").Answer("QUIT", "221 bye").Close());
  TlsClient c(server);
  c.client.Tls.Use = tlsImplicit;
  c.Greet();
  EXPECT_TRUE(c.client.Encrypted());
  QuitAndWait(c.client, c.events);
  // The TLS line comes before the 220: even the greeting arrives encrypted, and no STARTTLS is
  // sent.
  EXPECT_EQ(c.dialogue, (std::vector<std::string>{"TLS localhost verified", "< 220 ready", "> HELO me",
                                                  "< 250 hello", "> QUIT", "< 221 bye"}));
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Sessions()[0].tls, "TLSv1.3");
}

TEST(ImplicitTls, FailuresOfTheHandshakeAreToldApartFromThoseOfTheConnection) {
  SKIP_WITHOUT_SCRIPTED_TLS();
  {
    ScriptedSmtpServer server(SmtpScript().StartTls("expired.pem"));
    TlsClient c(server);
    c.client.Tls.Use = tlsImplicit;
    // The handshake belongs to Connect here, so its failure is reported under rqConnect, with the
    // TLS code as the error.
    EXPECT_EQ(c.Run(&TCustomSmtpClient::Connect), (RequestDoneEvent{rqConnect, platform::TLS_E_UNTRUSTED}));
    EXPECT_EQ(c.client.TlsFailure(), tlsfHandshake);
    EXPECT_EQ(c.client.TlsSession().Problem, platform::CertificateProblem::kExpired);
    ASSERT_TRUE(server.WaitForSessionEnd());
  }
  {
    // A server that speaks plain text on the port.
    ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Silence());
    TlsClient c(server);
    c.client.Tls.Use = tlsImplicit;
    EXPECT_EQ(c.Run(&TCustomSmtpClient::Connect), (RequestDoneEvent{rqConnect, platform::TLS_E_HANDSHAKE}));
    EXPECT_EQ(c.client.TlsFailure(), tlsfHandshake);
    server.Stop();
    server.ScriptErrors();
  }
  // Nothing listens: a refused connection, no handshake.
  ScriptedSmtpServer gone(SmtpScript().Close());
  // Read while the server still runs. Once it has stopped, the number belongs to a port on which
  // nothing listens.
  const std::uint16_t port = gone.Port();
  gone.Stop();
  TlsClient c(gone);
  // Set from the saved number, so the test does not depend on what a stopped server gives as its
  // port.
  c.client.Port = std::to_string(port);
  c.client.Tls.Use = tlsImplicit;
  EXPECT_EQ(c.Run(&TCustomSmtpClient::Connect), (RequestDoneEvent{rqConnect, 10061}));  // refused
  EXPECT_EQ(c.client.TlsFailure(), tlsfNone);
}

}  // namespace
}  // namespace tessiva::smtp::test
