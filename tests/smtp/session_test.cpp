// The session without a socket: dialogues as tables, each a script of
// what happens (the connection made, a request, the server's lines, its
// closing) against what the session does in turn.
#include "smtp/session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "smtp/smtp_exception.h"

namespace tessiva::smtp {
namespace {

using Lines = std::vector<std::string>;

// Turns one action into one line of the log. For a secret line it prints the masked form and then
// the real bytes in brackets, so that a table checks both at once.
std::string Shown(const SessionAction& Action) {
  switch (Action.What) {
    case SessionAction::Kind::kSend: return "> " + Action.Line;
    case SessionAction::Kind::kGreeted: return "greeted";
    case SessionAction::Kind::kSendSecret: return "> " + Action.Line + " [" + std::string(Action.Secret.View()) + "]";
    case SessionAction::Kind::kStartTls: return "start TLS";
    case SessionAction::Kind::kEncrypted: return "encrypted";
    case SessionAction::Kind::kClose: return "close";
    case SessionAction::Kind::kDrop: return "drop";
    case SessionAction::Kind::kTransfer: return "transfer";
    case SessionAction::Kind::kRejectUnowed:
      // A reply code of 0 means that no recipient or sender had been refused before the unowed
      // bytes were noticed; otherwise that first refusal is printed too.
      return Action.Outcome.ReplyCode == 0 ? "reject unowed"
                                           : "reject unowed, refused first " + std::to_string(Action.Outcome.ReplyCode) +
                                                 " at " + std::to_string(Action.Outcome.Step) + ": " + Action.ErrorText;
    // The kinds above return at once; kFinished leaves the switch for the longer text below.
    case SessionAction::Kind::kFinished: break;
  }
  if (Action.Result == 0) return "done";
  // Steps are printed as numbers. In the tables 0 is the greeting, 1 HELO, 2 MAIL FROM, 4 RCPT TO,
  // 5 DATA and the reply to the dot, 6 QUIT, 7 RSET, 10 EHLO, 11 STARTTLS and 12 AUTH.
  std::string Text = "failed " + std::to_string(Action.Result) + " at " + std::to_string(Action.Outcome.Step);
  if (Action.Outcome.FateUnknown) Text += ", fate unknown";
  if (Action.Outcome.Kind == ocTlsFailed) Text += ", TLS failed";
  return Text + ": " + Action.ErrorText;
}

// The script's words: "connect", "EHLO" (a request of its own), "EHLO in
// Open" (HELO may follow), "HELO", "QUIT", "STARTTLS", "message" (the
// server took one), "< line" (the server's; "<+ line": more bytes came
// behind it), "stray line" (one where none is owed), "handshake done",
// "handshake failed", "AUTH" (in the clear allowed; the mechanism asked for
// follows: "AUTH LOGIN"), "AUTH in the clear" (where it is not), "AUTH
// with a token" (the secret an OAuth token), "RSET" (250 accepts), "NOOP"
// (no codes given), "envelope" (MAIL FROM and two recipients, one after the
// other), "pipelined envelope" (the same as one group), "recipients" (the
// two alone), "DATA", "sent" (the whole message is out),
// "closed" (the connection went).
Lines Converse(SmtpSession& Session, const Lines& Script) {
  // Plays the part of the driver: each word becomes a call on the session, and the actions
  // returned are logged in order but not carried out. The session outlives the call, so a test can
  // run several scripts on it and look at its state in between.
  Lines Log;
  // The reader belongs to this one call, so a reply of several lines has to be complete within a
  // single script.
  ReplyReader Reader;
  auto Record = [&](const SessionActions& Actions) {
    for (const SessionAction& Action : Actions) Log.push_back(Shown(Action));
  };
  for (const std::string& Word : Script) {
    if (Word == "connect") {
      // Returns no actions, so "connect" leaves no trace in the log.
      Session.Connected();
    } else if (Word == "EHLO") {
      Record(Session.Ehlo("me", false));
    } else if (Word == "EHLO in Open") {
      Record(Session.Ehlo("me", true));
    } else if (Word == "HELO") {
      Record(Session.Helo("me"));
    } else if (Word == "QUIT") {
      Record(Session.Quit());
    } else if (Word == "STARTTLS") {
      Record(Session.StartTls());
    } else if (Word == "handshake done") {
      // Result 0 is a handshake that succeeded; any other result comes with its text.
      Record(Session.TlsDone(0, ""));
    } else if (Word == "handshake failed") {
      Record(Session.TlsDone(10901, "certificate not trusted"));
    } else if (Word.rfind("AUTH", 0) == 0) {
      const bool WithToken = Word == "AUTH with a token";
      std::optional<SaslMechanismId> Asked;
      // Drops "AUTH " and parses the rest. For plain "AUTH" Asked stays empty and the session
      // chooses by its defaults. A name the parser does not know leaves it empty too, so a
      // misspelt one runs the default choice.
      if (Word.size() > 5 && Word != "AUTH in the clear" && !WithToken) Asked = ParseSaslMechanism(Word.substr(5));
      // The first argument says whether a login may go out unencrypted. The address is needed only
      // for the text of the refusal.
      Record(Session.Auth(Word != "AUTH in the clear", "192.0.2.1", Asked, WithToken, [](SaslMechanismId Id) {
        // The same value serves as password or as token, whichever the chosen mechanism takes it
        // for.
        return MakeSaslMechanism(Id, "user", platform::SecretString("pass"));
      }));
    } else if (Word == "RSET") {
      // The list holds the codes that count as success; any other code fails.
      Record(Session.Command(rqRset, "RSET", {250}));
    } else if (Word == "NOOP") {
      // Sent under RSET's step, so its failure is logged at 7. With an empty list, anything below
      // 500 is accepted.
      Record(Session.Command(rqRset, "NOOP", {}));
    } else if (Word == "envelope" || Word == "pipelined envelope") {
      Record(Session.Envelope("MAIL FROM:<me@x>", {"<a@x>", "<b@x>"}, Word == "pipelined envelope"));
    } else if (Word == "recipients") {
      // Without a MAIL FROM the group starts at the first recipient.
      Record(Session.Envelope(std::nullopt, {"<a@x>", "<b@x>"}, false));
    } else if (Word == "DATA") {
      Record(Session.Data());
    } else if (Word == "sent") {
      Record(Session.MessageSent());
    } else if (Word == "message") {
      Session.MessageAccepted();
    } else if (Word == "closed") {
      Session.Closed();
      // Logged here and not by the session, which returns nothing when the connection goes. The
      // mark shows what came before the end and what after it.
      Log.push_back("closed");
    } else if (Word.rfind("stray ", 0) == 0) {
      // Goes straight to the session, past the reader and AwaitsReply, as a line that nobody was
      // waiting for.
      Session.TakeUnsolicited(Word.substr(6));
    } else if (Word.rfind("< ", 0) == 0 || Word.rfind("<+ ", 0) == 0) {
      // The "+" stands for bytes already received behind this line. It matters only where nothing
      // may follow, as after STARTTLS or the last reply of a pipelined group.
      const bool MoreBehind = Word[1] == '+';
      Reader.Feed(Word.substr(MoreBehind ? 3 : 2) + "\r\n");
      // One line is fed at a time, so the reader must have exactly that line ready.
      EXPECT_EQ(Reader.Next(), ReplyReader::Result::kLine) << Word;
      // The session is given whole replies. Lines such as "220-one" only collect in the reader
      // until the last one, "220 two".
      if (Reader.Line().continued) continue;
      // Take may be called only while a reply is owed, so the question comes first. A late or
      // early reply is logged here and the session does not see it.
      if (!Session.AwaitsReply()) {
        Log.push_back("not awaited: " + Word.substr(2));
        continue;
      }
      Record(Session.Take(Reader.Reply(), MoreBehind));
    } else {
      // A misspelt word fails the test instead of being skipped, which could leave a shorter log
      // that still matches.
      ADD_FAILURE() << "no such word: " << Word;
    }
  }
  return Log;
}

struct Case {
  const char* name;
  Lines script;
  // Compared as a whole, so an action too many fails a case as surely as one that is missing.
  Lines log;
};

void RunCases(const std::vector<Case>& Cases) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.name);
    // Each case has a session of its own. Many scripts begin with a command and no "connect",
    // which the session allows.
    SmtpSession Session;
    EXPECT_EQ(Converse(Session, c.script), c.log);
  }
}

// A 220 gives two actions, "greeted" and then "done", however many lines it has. Any other code
// fails the step with the server's text and closes, with no QUIT in between.
TEST(SmtpSession, TheGreetingOpensTheSessionOrClosesIt) {
  RunCases({
      {"220", {"connect", "< 220 ready"}, {"greeted", "done"}},
      {"220 over lines", {"connect", "< 220-one", "< 220 two"}, {"greeted", "done"}},
      {"554", {"connect", "< 554 5.7.1 no service here"},
       {"failed 554 at 0: 554 5.7.1 no service here", "close"}},
      {"421", {"connect", "< 421 busy"}, {"failed 421 at 0: 421 busy", "close"}},
      // Only a 220 greets: a 250 is no greeting.
      {"250", {"connect", "< 250 hello"}, {"failed 250 at 0: 250 hello", "close"}},
      {"closed before it", {"connect", "closed", "< 220 late"}, {"closed", "not awaited: 220 late"}},
      {"nothing owed before the connection", {"< 220 early"}, {"not awaited: 220 early"}},
  });
}

// With "in Open", the refusals 500, 502, 504 and 550 end as "done", so that the caller can go on
// with HELO; the lack of capabilities then tells it that EHLO was refused. Other codes, and any
// refusal of an EHLO on its own, are failures.
TEST(SmtpSession, EhloOffersCapabilitiesAndAnOldServersRefusalLetsHeloFollowInOpen) {
  RunCases({
      {"250", {"connect", "< 220 ready", "EHLO", "< 250-hi", "< 250 PIPELINING"}, {"greeted", "done", "> EHLO me", "done"}},
      // On its own EHLO fails with any refusal.
      {"502 alone", {"connect", "< 220 ready", "EHLO", "< 502 no"}, {"greeted", "done", "> EHLO me", "failed 502 at 10: 502 no"}},
      {"500 in Open", {"connect", "< 220 ready", "EHLO in Open", "< 500 what", "HELO", "< 250 old"},
       {"greeted", "done", "> EHLO me", "done", "> HELO me", "done"}},
      {"502 in Open", {"EHLO in Open", "< 502 no"}, {"> EHLO me", "done"}},
      {"504 in Open", {"EHLO in Open", "< 504 no"}, {"> EHLO me", "done"}},
      {"550 in Open", {"EHLO in Open", "< 550 no"}, {"> EHLO me", "done"}},
      // A server that is closing, or refuses this client, is no old server.
      {"421 in Open", {"EHLO in Open", "< 421 4.3.2 shutting down"},
       {"> EHLO me", "failed 421 at 10: 421 4.3.2 shutting down"}},
      {"554 in Open", {"EHLO in Open", "< 554 5.7.1 not you"}, {"> EHLO me", "failed 554 at 10: 554 5.7.1 not you"}},
      {"HELO refused", {"HELO", "< 501 who"}, {"> HELO me", "failed 501 at 1: 501 who"}},
      {"closed after EHLO", {"EHLO", "closed", "< 250 late"}, {"> EHLO me", "closed", "not awaited: 250 late"}},
      {"closed after HELO", {"HELO", "closed", "< 250 late"}, {"> HELO me", "closed", "not awaited: 250 late"}},
  });
}

TEST(SmtpSession, TheCapabilitiesAreThoseOfTheLastEhlo) {
  SmtpSession Session;
  // SIZE 1000 and PIPELINING are read from the lines behind the first one, which only greets.
  Converse(Session, {"connect", "< 220 ready", "EHLO", "< 250-hi", "< 250-SIZE 1000", "< 250 PIPELINING"});
  EXPECT_TRUE(Session.Capabilities().extended);
  EXPECT_TRUE(Session.Capabilities().pipelining);
  EXPECT_EQ(Session.Capabilities().size_limit, 1000u);
  // A refusal leaves none, even where HELO may follow.
  Converse(Session, {"EHLO in Open", "< 502 no"});
  // The refused EHLO finished without an error, so this flag is what tells it from an accepted
  // one. Stale capabilities here would have the caller use PIPELINING with a server that no longer
  // offers it.
  EXPECT_FALSE(Session.Capabilities().extended);
  Converse(Session, {"EHLO", "< 250-hi", "< 250 STARTTLS"});
  EXPECT_TRUE(Session.Capabilities().start_tls);
  // Drops the capabilities without another EHLO being sent.
  Session.ForgetCapabilities();
  EXPECT_FALSE(Session.Capabilities().extended);
}

// Once a message was accepted, an extra reply means that the replies may have been off by one, and
// the acceptance may have belonged to another command. QUIT then fails with the fate unknown. A
// code that is no error is reported as 500, so 250 becomes 500 while 451 and 550 stay. Without a
// message QUIT reports the plain code, 250 included.
TEST(SmtpSession, QuitTellsWhetherTheRepliesKeptTheirOrderAfterAMessage) {
  RunCases({
      {"221", {"QUIT", "< 221 bye"}, {"> QUIT", "done"}},
      {"other than 221", {"QUIT", "< 500 what"}, {"> QUIT", "failed 500 at 6: 500 what"}},
      {"221 after a message", {"message", "QUIT", "< 221 bye"}, {"> QUIT", "done"}},
      // The reply taken for the message's may have been another's.
      {"250 after a message", {"message", "QUIT", "< 250 queued"},
       {"> QUIT", "failed 500 at 6, fate unknown: 250 queued"}},
      {"451 after a message", {"message", "QUIT", "< 451 4.3.0 later"},
       {"> QUIT", "failed 451 at 6, fate unknown: 451 4.3.0 later"}},
      // A reply where none was due: the first of them tells, whatever QUIT's.
      {"stray after a message", {"message", "stray 550 5.7.1 late refusal", "stray 250 more", "QUIT", "< 221 bye"},
       {"> QUIT", "failed 550 at 6, fate unknown: 550 5.7.1 late refusal"}},
      {"stray before any message", {"stray 250 what", "QUIT", "< 221 bye"}, {"> QUIT", "done"}},
      // QUIT has told: the message is of the past.
      {"QUIT once more", {"message", "stray 250 x", "QUIT", "< 221 bye", "QUIT", "< 250 x"},
       {"> QUIT", "failed 500 at 6, fate unknown: 250 x", "> QUIT", "failed 250 at 6: 250 x"}},
      {"the next message forgets the last", {"message", "stray 250 x", "message", "QUIT", "< 221 bye"},
       {"> QUIT", "done"}},
      {"closed after QUIT", {"QUIT", "closed", "< 221 late"}, {"> QUIT", "closed", "not awaited: 221 late"}},
  });
}

// The 220 only starts the handshake; "done" has to wait for the handshake to succeed, after
// "encrypted". A 454 leaves a plain session that can still be used, while bytes behind the 220 end
// in "drop", as they arrived before there was any encryption to vouch for them.
TEST(SmtpSession, StartTlsUpgradesOnItsReplyAloneAndForgetsWhatWasOfferedInPlainText) {
  RunCases({
      {"220, then the handshake", {"STARTTLS", "< 220 go ahead", "handshake done"},
       {"> STARTTLS", "start TLS", "encrypted", "done"}},
      {"454 leaves it plain", {"STARTTLS", "< 454 4.7.0 not now"}, {"> STARTTLS", "failed 454 at 11: 454 4.7.0 not now"}},
      {"the handshake fails", {"STARTTLS", "< 220 go ahead", "handshake failed"},
       {"> STARTTLS", "start TLS", "failed 10901 at 11, TLS failed: certificate not trusted"}},
      // Bytes behind the 220 were not sent by the server to be checked.
      {"bytes behind the 220", {"STARTTLS", "<+ 220 go ahead", "< 250 injected"},
       {"> STARTTLS", "failed 10905 at 11, TLS failed: unencrypted data received behind the reply to STARTTLS", "drop",
        "not awaited: 250 injected"}},
      // During the handshake no reply is owed: the socket has the bytes.
      {"a reply during the handshake", {"STARTTLS", "< 220 go ahead", "< 250 x"},
       {"> STARTTLS", "start TLS", "not awaited: 250 x"}},
      {"closed after STARTTLS", {"STARTTLS", "closed", "< 220 late"}, {"> STARTTLS", "closed", "not awaited: 220 late"}},
      {"closed in the handshake", {"STARTTLS", "< 220 go ahead", "closed"}, {"> STARTTLS", "start TLS", "closed"}},
  });
  SmtpSession Session;
  Converse(Session, {"EHLO", "< 250-hi", "< 250 STARTTLS", "STARTTLS", "< 220 go"});
  EXPECT_TRUE(Session.Capabilities().start_tls);  // until the handshake is done
  Converse(Session, {"handshake done"});
  // What was offered in plain text could have been altered on the way, so it no longer counts and
  // a new EHLO has to ask again.
  EXPECT_FALSE(Session.Capabilities().extended);
  EXPECT_EQ(Session.State(), SessionState::kReady);
}

// PLAIN's response is base64 of "\0user\0pass"; LOGIN's lines "dXNlcg=="
// and "cGFzcw==".
const Lines kOffersLogins = {"EHLO", "< 250-hi", "< 250 AUTH PLAIN LOGIN CRAM-MD5"};

// Takes the first list by value, so the shared constants handed to it stay as they are.
Lines Then(Lines First, const Lines& More) {
  First.insert(First.end(), More.begin(), More.end());
  return First;
}

// The session chooses the mechanism, feeds it each 334 and sends what it answers, masked in
// display. Failures that arise on the client's side carry 500 and the client's own text. After "*"
// the session still waits for the server's reply, or that would be taken for the answer to the
// next command; its 501 is then left out of the result.
TEST(SmtpSession, AuthRunsTheMechanismsExchangeAndTellsWhyALoginFailed) {
  // The log that the EHLO preamble leaves in front of every case.
  const Lines ehlo = {"> EHLO me", "done"};
  RunCases({
      {"PLAIN, 235", Then(kOffersLogins, {"AUTH", "< 235 ok"}),
       Then(ehlo, {"> AUTH PLAIN **** [AUTH PLAIN AHVzZXIAcGFzcw==]", "done"})},
      {"LOGIN, through its challenges", Then(kOffersLogins, {"AUTH LOGIN", "< 334 VXNlcm5hbWU6", "< 334 UGFzc3dvcmQ6", "< 235 ok"}),
       Then(ehlo, {"> AUTH LOGIN [AUTH LOGIN]", "> **** [dXNlcg==]", "> **** [cGFzcw==]", "done"})},
      {"535", Then(kOffersLogins, {"AUTH", "< 535 5.7.8 bad credentials"}),
       Then(ehlo, {"> AUTH PLAIN **** [AUTH PLAIN AHVzZXIAcGFzcw==]", "failed 535 at 12: 535 5.7.8 bad credentials"})},
      // Nothing of the login goes out where it may not, or cannot.
      {"in the clear", Then(kOffersLogins, {"AUTH in the clear"}),
       Then(ehlo, {"failed 500 at 12: Login refused: the session is not encrypted and the server (192.0.2.1) is not "
                   "on this machine"})},
      {"no AUTH offered", {"EHLO", "< 250 hi", "AUTH"}, {"> EHLO me", "done", "failed 500 at 12: The server offers no login (AUTH)"}},
      {"the mechanism asked for not offered", Then(kOffersLogins, {"AUTH XOAUTH2"}),
       Then(ehlo, {"failed 500 at 12: The server does not offer XOAUTH2 (it offers PLAIN LOGIN CRAM-MD5)"})},
      // A challenge the mechanism cannot take ends the exchange with "*";
      // the failure is the client's, whatever the server answers to it.
      {"a challenge CRAM-MD5 cannot take", Then(kOffersLogins, {"AUTH CRAM-MD5", "< 334 !!!", "< 501 cancelled"}),
       Then(ehlo, {"> AUTH CRAM-MD5 [AUTH CRAM-MD5]", "> *",
                   "failed 500 at 12: The server's CRAM-MD5 challenge is not valid base64"})},
      // A token goes by OAUTHBEARER where offered, else by XOAUTH2.
      {"a token, neither offered", Then(kOffersLogins, {"AUTH with a token"}),
       Then(ehlo, {"failed 500 at 12: The server offers neither OAUTHBEARER nor XOAUTH2 (it offers PLAIN LOGIN "
                   "CRAM-MD5)"})},
      {"a token by XOAUTH2", {"EHLO", "< 250-hi", "< 250 AUTH PLAIN XOAUTH2", "AUTH with a token", "< 235 ok"},
       Then(ehlo, {"> AUTH XOAUTH2 **** [AUTH XOAUTH2 dXNlcj11c2VyAWF1dGg9QmVhcmVyIHBhc3MBAQ==]", "done"})},
      {"closed in the exchange", Then(kOffersLogins, {"AUTH LOGIN", "closed", "< 334 VXNlcm5hbWU6"}),
       Then(ehlo, {"> AUTH LOGIN [AUTH LOGIN]", "closed", "not awaited: 334 VXNlcm5hbWU6"})},
      {"closed after \"*\"", Then(kOffersLogins, {"AUTH CRAM-MD5", "< 334 !!!", "closed", "< 501 late"}),
       Then(ehlo, {"> AUTH CRAM-MD5 [AUTH CRAM-MD5]", "> *", "closed", "not awaited: 501 late"})},
  });
}

TEST(SmtpSession, AuthFailureSaysWhatWasOfferedAndWhy) {
  SmtpSession Session;
  Converse(Session, Then(kOffersLogins, {"AUTH", "< 535 5.7.8 bad credentials"}));
  EXPECT_EQ(Session.AuthFailure().Kind, afRefused);
  EXPECT_EQ(Session.AuthFailure().Mechanism, "PLAIN");
  // In the server's order, not the one in which the client tries them.
  EXPECT_EQ(Session.AuthFailure().Offered, "PLAIN LOGIN CRAM-MD5");
  EXPECT_EQ(Session.AuthFailure().Text, "535 5.7.8 bad credentials");
  // No new EHLO is needed: the offer outlives a failed login, and so does the session.
  Converse(Session, {"AUTH CRAM-MD5", "< 334 !!!", "< 501 cancelled"});
  // Tells a broken exchange from credentials that were refused, although the server's last word
  // was a refusal here as well.
  EXPECT_EQ(Session.AuthFailure().Kind, afMalformedChallenge);
  Converse(Session, {"AUTH", "< 235 ok"});
  // A login that succeeds clears the earlier failure, which would otherwise be reported for a
  // session that is logged in.
  EXPECT_EQ(Session.AuthFailure().Kind, afNone);
  Converse(Session, {"AUTH in the clear"});
  EXPECT_EQ(Session.AuthFailure().Kind, afInTheClear);
  Session.ForgetAuth();
  EXPECT_EQ(Session.AuthFailure().Kind, afNone);
}

// Drives the session by hand because the log shows only part of an outcome.
TEST(SmtpSession, TheOutcomeOfARefusalCarriesTheWholeReply) {
  SmtpSession Session;
  Session.Connected();
  ReplyReader Reader;
  // Both lines arrive in one piece, yet Next hands them out one by one, so it is called twice
  // before the reply is complete.
  Reader.Feed("554-5.7.1 first\r\n554 5.7.1 second\r\n");
  ASSERT_EQ(Reader.Next(), ReplyReader::Result::kLine);
  ASSERT_EQ(Reader.Next(), ReplyReader::Result::kLine);
  const SessionActions Actions = Session.Take(Reader.Reply());
  // The failed step and the close that follows it.
  ASSERT_EQ(Actions.size(), 2u);
  const TSmtpOutcome& Outcome = Actions[0].Outcome;
  EXPECT_EQ(Outcome.Kind, ocRefusedPermanently);
  EXPECT_EQ(Outcome.ReplyCode, 554);
  // Read from behind the reply code and kept apart from it.
  EXPECT_EQ(Outcome.EnhancedCode, "5.7.1");
  // The lines are kept as received, with their codes and the "-" of the continued one.
  EXPECT_EQ(Outcome.ReplyLines, (Lines{"554-5.7.1 first", "554 5.7.1 second"}));
  EXPECT_EQ(Session.State(), SessionState::kClosed);
}

// A list of codes is exact: with 250 alone in it, even 251 fails. Without one the limit lies
// between 499, which passes, and 500, which does not.
TEST(SmtpSession, ACommandIsAcceptedByItsCodesOrBelow500WhereNoneAreGiven) {
  RunCases({
      {"250", {"RSET", "< 250 ok"}, {"> RSET", "done"}},
      {"a code not listed", {"RSET", "< 251 odd"}, {"> RSET", "failed 251 at 7: 251 odd"}},
      {"refused", {"RSET", "< 421 4.3.2 closing"}, {"> RSET", "failed 421 at 7: 421 4.3.2 closing"}},
      {"no codes, 499", {"NOOP", "< 499 odd but fine"}, {"> NOOP", "done"}},
      {"no codes, 500", {"NOOP", "< 500 what"}, {"> NOOP", "failed 500 at 7: 500 what"}},
      {"closed before the reply", {"RSET", "closed", "< 250 late"}, {"> RSET", "closed", "not awaited: 250 late"}},
  });
}

// The log keeps the order of the lines but not whether they waited for replies, so the same list
// serves the pipelined envelope too.
const Lines kEnvelopeOneByOne = {"> MAIL FROM:<me@x>", "> RCPT TO:<a@x>", "> RCPT TO:<b@x>"};

// MAIL FROM needs a 250, while a recipient may also get 251. One by one, a refused MAIL FROM stops
// the rest. Pipelined, the recipients are already out, so all three replies are read before the
// failure is told, or the two 503s would be taken for answers to later commands. With 450 and then
// 550, the 450 is reported because it came first.
TEST(SmtpSession, TheEnvelopeSendsEveryRecipientAndTheFirstRefusalDecides) {
  RunCases({
      {"accepted", {"envelope", "< 250 ok", "< 250 ok", "< 251 forwarded"}, Then(kEnvelopeOneByOne, {"done"})},
      {"accepted, pipelined", {"pipelined envelope", "< 250 ok", "< 250 ok", "< 251 forwarded"},
       Then(kEnvelopeOneByOne, {"done"})},
      // MAIL FROM takes 250 alone; refused, one after the other, no
      // recipient follows it.
      {"MAIL FROM's 251", {"envelope", "< 251 odd"}, {"> MAIL FROM:<me@x>", "failed 251 at 2: 251 odd"}},
      {"MAIL FROM refused", {"envelope", "< 550 5.1.0 not you"},
       {"> MAIL FROM:<me@x>", "failed 550 at 2: 550 5.1.0 not you"}},
      {"MAIL FROM refused, pipelined", {"pipelined envelope", "< 550 5.1.0 not you", "< 503 no", "< 503 no"},
       Then(kEnvelopeOneByOne, {"failed 550 at 2: 550 5.1.0 not you"})},
      // Every recipient goes, and the first refusal decides.
      {"both refused", {"envelope", "< 250 ok", "< 450 4.2.1 later", "< 550 5.1.1 unknown"},
       Then(kEnvelopeOneByOne, {"failed 450 at 4: 450 4.2.1 later"})},
      {"the second refused, pipelined", {"pipelined envelope", "< 250 ok", "< 250 ok", "< 550 5.1.1 unknown"},
       Then(kEnvelopeOneByOne, {"failed 550 at 4: 550 5.1.1 unknown"})},
      {"recipients alone", {"recipients", "< 250 ok", "< 550 5.1.1 unknown"},
       {"> RCPT TO:<a@x>", "> RCPT TO:<b@x>", "failed 550 at 4: 550 5.1.1 unknown"}},
      // Bytes beyond the group's replies came before DATA was sent.
      {"more behind the last reply, pipelined", {"pipelined envelope", "< 250 ok", "< 250 ok", "<+ 250 ok", "< 354 go"},
       Then(kEnvelopeOneByOne, {"reject unowed", "not awaited: 354 go"})},
      {"more behind, after a refusal", {"pipelined envelope", "< 250 ok", "< 550 5.1.1 no", "<+ 250 ok"},
       Then(kEnvelopeOneByOne, {"reject unowed, refused first 550 at 4: 550 5.1.1 no"})},
      // One after the other, what comes behind is the next reply's to read.
      {"more behind a reply, one by one", {"envelope", "<+ 250 ok", "<+ 250 ok", "< 250 ok"},
       Then(kEnvelopeOneByOne, {"done"})},
  });
}

TEST(SmtpSession, AServerClosingAnywhereInTheEnvelopeLeavesNothingOwed) {
  // None, one and two replies of the three that are owed, so the close comes at each point where
  // the envelope is incomplete.
  const std::vector<Lines> replies = {{}, {"< 250 ok"}, {"< 250 ok", "< 550 no"}};
  for (const bool pipelined : {false, true}) {
    for (const Lines& before : replies) {
      SCOPED_TRACE(std::to_string(before.size()) + (pipelined ? " replies, pipelined" : " replies"));
      SmtpSession Session;
      // Gives one script for both ways of sending, which differ in how many lines are out when the
      // connection goes.
      Lines script = {pipelined ? "pipelined envelope" : "envelope"};
      script.insert(script.end(), before.begin(), before.end());
      script.insert(script.end(), {"closed", "< 250 late"});
      const Lines log = Converse(Session, script);
      // Proves that the close cleared the debt: with a reply still owed, the late 250 would have
      // been handed to Take.
      EXPECT_EQ(log.back(), "not awaited: 250 late");
      EXPECT_TRUE(Session.EnvelopeUnderWay());  // the driver names what went unanswered
      // The second reply of the longest script refuses the first recipient, and that 550 survives
      // the close. In the shorter ones nothing was refused, and 0 here does not mean that the
      // envelope was accepted.
      EXPECT_EQ(Session.LastEnvelope()->Result(), before.size() == 2 ? 550 : 0);
    }
  }
}

// Replies carry no address, so each is matched to its recipient by order alone. Both refusals are
// listed with text and code, although only the first decides the envelope's result.
TEST(SmtpSession, TheEnvelopeListsTheRefusedRecipients) {
  SmtpSession Session;
  Converse(Session, {"pipelined envelope", "< 250 ok", "< 550 5.1.1 unknown", "< 450 4.2.2 full"});
  ASSERT_TRUE(Session.LastEnvelope());
  EXPECT_EQ(Session.LastEnvelope()->Refused(),
            (std::vector<TRefusedRecipient>{{"<a@x>", "550 5.1.1 unknown", 550}, {"<b@x>", "450 4.2.2 full", 450}}));
  // Finished, yet LastEnvelope still gives access to its results.
  EXPECT_FALSE(Session.EnvelopeUnderWay());
  EXPECT_EQ(Session.State(), SessionState::kReady);
}

// The whole envelope is checked before the first line goes out. The fault in the first one sits in
// the second recipient, behind a valid MAIL FROM, which would otherwise leave the server with half
// an envelope. A line break would smuggle in a command of its own, and 600 characters are beyond
// what a command line holds.
TEST(SmtpSession, AnEnvelopeThatCannotGoOutSendsNothing) {
  SmtpSession Session;
  EXPECT_THROW(Session.Envelope("MAIL FROM:<me@x>", {"<a@x>", "<b@x>\r\nRSET"}, false), SmtpException);
  EXPECT_THROW(Session.Envelope(std::nullopt, {"<" + std::string(600, 'a') + "@x>"}, true), SmtpException);
  // The state that a new session starts in, untouched by both attempts.
  EXPECT_EQ(Session.State(), SessionState::kClosed);
  // No record of an envelope is left behind, not even an empty one.
  EXPECT_FALSE(Session.LastEnvelope());
}

// Only a 354 brings "transfer". "sent" then puts out the closing dot, and from there a reply is
// owed again. A refusal of DATA and one of the message both count as step 5. An accepted message
// makes a later stray reply count at QUIT, while after a refused one there is no acceptance to
// doubt and QUIT ends well.
TEST(SmtpSession, DataLetsTheMessageGoOnlyOn354AndTheReplyToTheDotDecides) {
  RunCases({
      {"accepted", {"DATA", "< 354 go", "sent", "< 250 2.0.0 Ok: queued as 4XyZ"},
       {"> DATA", "transfer", "> .", "done"}},
      {"DATA refused", {"DATA", "< 554 5.5.1 no valid recipients"}, {"> DATA", "failed 554 at 5: 554 5.5.1 no valid recipients"}},
      {"DATA's 250", {"DATA", "< 250 odd"}, {"> DATA", "failed 250 at 5: 250 odd"}},
      {"the message refused", {"DATA", "< 354 go", "sent", "< 552 5.3.4 too big"},
       {"> DATA", "transfer", "> .", "failed 552 at 5: 552 5.3.4 too big"}},
      // During the transfer no reply is owed: the driver fails the message.
      {"a reply during the transfer", {"DATA", "< 354 go", "< 451 4.3.0 stop"},
       {"> DATA", "transfer", "not awaited: 451 4.3.0 stop"}},
      {"closed after DATA", {"DATA", "closed", "< 354 late"}, {"> DATA", "closed", "not awaited: 354 late"}},
      {"closed in the transfer", {"DATA", "< 354 go", "closed", "< 250 late"},
       {"> DATA", "transfer", "closed", "not awaited: 250 late"}},
      {"closed after the dot", {"DATA", "< 354 go", "sent", "closed", "< 250 late"},
       {"> DATA", "transfer", "> .", "closed", "not awaited: 250 late"}},
      // The message taken: QUIT tells whether the replies kept their order.
      {"QUIT after the message", {"DATA", "< 354 go", "sent", "< 250 ok", "stray 250 more", "QUIT", "< 221 bye"},
       {"> DATA", "transfer", "> .", "done", "> QUIT", "failed 500 at 6, fate unknown: 250 more"}},
      {"QUIT after a refused message", {"DATA", "< 354 go", "sent", "< 554 no", "stray 250 more", "QUIT", "< 221 bye"},
       {"> DATA", "transfer", "> .", "failed 554 at 5: 554 no", "> QUIT", "done"}},
  });
}

TEST(SmtpSession, TheReplyToTheDotNamesTheQueuedMessage) {
  SmtpSession Session;
  ReplyReader Reader;
  Converse(Session, {"DATA", "< 354 go", "sent"});
  // A state of its own, in which the next reply speaks for the message and not for a command.
  EXPECT_EQ(Session.State(), SessionState::kFinalReply);
  // Read by a reader of the test's own, because the log leaves out the queue name.
  Reader.Feed("250 2.0.0 Ok: queued as 4XyZ12\r\n");
  ASSERT_EQ(Reader.Next(), ReplyReader::Result::kLine);
  const SessionActions Actions = Session.Take(Reader.Reply());
  ASSERT_EQ(Actions.size(), 1u);
  EXPECT_EQ(Actions[0].Result, 0);
  EXPECT_EQ(Actions[0].Outcome.QueueId, QueueIdOf({"250 2.0.0 Ok: queued as 4XyZ12"}));
  // Without this, two empty names would pass the comparison above.
  EXPECT_FALSE(Actions[0].Outcome.QueueId.empty());
}

// The line is checked before any state changes. If the session took the command first and threw
// afterwards, it would wait for a reply to something that was not sent.
TEST(SmtpSession, ACommandThatMustNotGoOutChangesNothing) {
  SmtpSession Session;
  Converse(Session, {"connect", "< 220 ready"});
  EXPECT_THROW(Session.Ehlo(std::string(600, 'x'), false), SmtpException);
  // The line break would make the server see a second command, and its extra reply would put all
  // later ones out of step.
  EXPECT_THROW(Session.Helo("me\r\nRSET"), SmtpException);
  EXPECT_EQ(Session.State(), SessionState::kReady);
  // Nothing went out, so no reply is owed and the next command can follow at once.
  EXPECT_FALSE(Session.AwaitsReply());
}

}  // namespace
}  // namespace tessiva::smtp
