// The one value every request ends with: its kind, the reply that decided
// and its enhanced status code, the step that failed, the queue ID.
#include "smtp/outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_harness.h"

namespace tessiva::smtp::test {
namespace {

// The code counts only if its class digit equals the reply's first digit: "250 5.1.1" gives
// nothing because 5 is not 2. It must have three parts, directly after the code and its blank or
// hyphen, and end at a blank or at the end of the line, so "2.1.5x" gives nothing. A part of three
// digits passes, "1000" with four does not, and 354 gives nothing even with a 3 in front.
TEST(EnhancedStatusCode, IsTakenWhereItFollowsTheCodeOfItsClass) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"250 2.1.5 ok", "2.1.5"},
      {"550-5.7.1 rejected", "5.7.1"},
      {"451 4.3.0", "4.3.0"},
      {"552 5.3.4 message too big", "5.3.4"},
      {"250 2.100.999 long digits", "2.100.999"},
      {"250 ok", ""},
      {"250 5.1.1 a class not the reply's", ""},
      {"354 3.0.0 no class 3", ""},
      {"250 2.1 two parts", ""},
      {"250 2.1.5x", ""},
      {"250 2.1000.5 four digits", ""},
      {"250", ""},
      {"250 ", ""},
  };
  for (const auto& [line, code] : cases) EXPECT_EQ(EnhancedStatusCode(line), code) << line;
}

// QueueIdOf looks through all lines of a reply, so an ID on the second line is found as well.
// "id=" counts only at the start of a word, which "pid=12" is not, and "queued as " with nothing
// after it gives an empty ID. The same holds for a reply that merely contains "Queued".
TEST(QueueId, IsTakenFromTheWordsThatNameIt) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"250 2.0.0 Ok: queued as 4Xyz12AbC"}, "4Xyz12AbC"},                    // Postfix
      {{"250 OK id=1tQh7X-000abc-Zz"}, "1tQh7X-000abc-Zz"},                    // Exim
      {{"250-first line", "250 2.0.0 Ok: queued as 9F8E7D."}, "9F8E7D"},       // on a later line, a full stop after it
      {{"250 2.0.0 Message accepted for delivery"}, ""},
      {{"250 2.6.0 <x@y> Queued mail for delivery"}, ""},
      {{"250 OK pid=12"}, ""},  // part of another word
      {{"250 queued as "}, ""},
  };
  for (const auto& [lines, id] : cases) EXPECT_EQ(QueueIdOf(lines), id) << lines.back();
}

// One server script and the outcome Mail() must end with. A code of 0 with an empty enhanced code
// means that no refusing reply decided, which includes success: a 250 to the message is not kept
// as the code. The step is rqMail for a success and the single command that failed otherwise.
struct OutcomeCase {
  const char* name;
  SmtpScript script;  // after the greeting and EHLO
  TSmtpOutcomeKind kind;
  std::int32_t code;
  std::string enhanced;
  TSmtpRequest step;
  std::string queue_id;
};

// Mail, one step after the other, against a server that ends it at each.
TEST(Outcome, MailEndsWithTheKindTheCodeAndTheStepThatDecided) {
  // Each call builds a new script, so a case can chain its own replies onto it without changing
  // another case's.
  const auto up_to_data = [] { return SmtpScript::UpToData(); };
  // Both commands are expected before any reply is given, so a client that waited for the reply to
  // MAIL FROM would get no further. The cases then answer the group with one Reply.
  const auto piped = [] { return SmtpScript::Offering({"PIPELINING"}).Expect(StartsWith("MAIL FROM:")).Expect(StartsWith("RCPT TO:")); };
  // In a pipelined group the first refusal decides: 550 to MAIL FROM wins over the 250 to the
  // recipient that follows it. If the connection closes after one 250, that reply belongs to MAIL
  // FROM and RCPT TO is the step left open. A third reply to a group of two is a protocol error at
  // RCPT TO, the last command sent. In the 4xx case the 421 is sent together with the 354, before
  // the message has been read.
  const std::vector<OutcomeCase> cases = {
      {"sent, Postfix's queue ID", up_to_data().Reply("354 go").ReceiveMessage().Reply("250 2.0.0 Ok: queued as 4Xyz12").Silence(),
       ocSent, 0, "", rqMail, "4Xyz12"},
      {"sent, Exim's queue ID", up_to_data().Reply("354 go").ReceiveMessage().Reply("250 OK id=1tQh7X-000abc-Zz").Silence(),
       ocSent, 0, "", rqMail, "1tQh7X-000abc-Zz"},
      {"sent, no queue ID", up_to_data().Reply("354 go").ReceiveMessage().Reply("250 ok").Silence(), ocSent, 0, "", rqMail, ""},
      {"MAIL FROM refused", SmtpScript::Greeted().Answer(StartsWith("MAIL FROM:"), "550 5.1.8 bad sender").Silence(),
       ocRefusedPermanently, 550, "5.1.8", rqMailFrom, ""},
      {"RCPT TO refused for now",
       SmtpScript::Greeted().Answer(StartsWith("MAIL FROM:"), "250 ok").Answer(StartsWith("RCPT TO:"), "450 4.2.0 busy").Silence(),
       ocRefusedTemporarily, 450, "4.2.0", rqRcptTo, ""},
      {"DATA refused", up_to_data().Reply("554 5.5.1 no valid recipients").Silence(), ocRefusedPermanently, 554, "5.5.1", rqData, ""},
      {"the message refused", up_to_data().Reply("354 go").ReceiveMessage().Reply("552 5.3.4 too big").Silence(),
       ocRefusedPermanently, 552, "5.3.4", rqData, ""},
      {"a 4xx during the transfer", up_to_data().Send("354 go\r\n421 4.4.2 bye\r\n").Silence(), ocRefusedTemporarily, 421, "4.4.2",
       rqData, ""},
      {"closed before the reply to RCPT TO", SmtpScript::Greeted().Answer(StartsWith("MAIL FROM:"), "250 ok").Close(),
       ocConnectionFailed, 0, "", rqRcptTo, ""},
      {"closed before the reply to the final dot", up_to_data().Reply("354 go").ReceiveMessage().Close(), ocConnectionFailed, 0,
       "", rqData, ""},
      {"no reply code", SmtpScript::Greeted().Answer(StartsWith("MAIL FROM:"), " 250 ok").Silence(), ocProtocolError, 0, "",
       rqMailFrom, ""},
      {"pipelined: MAIL FROM refused, the recipient accepted", piped().Reply({"550 5.7.1 not you", "250 ok"}).Silence(),
       ocRefusedPermanently, 550, "5.7.1", rqMailFrom, ""},
      {"pipelined: the recipient refused", piped().Reply({"250 ok", "550 5.1.1 no such user"}).Silence(),
       ocRefusedPermanently, 550, "5.1.1", rqRcptTo, ""},
      {"pipelined: closed in the middle of the group", piped().Reply("250 ok").Close(), ocConnectionFailed, 0, "", rqRcptTo, ""},
      {"pipelined: a reply beyond the group's", piped().Reply({"250 ok", "250 ok", "354 go"}).Silence(), ocProtocolError, 0, "",
       rqRcptTo, ""},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MailSession<TCustomSmtpClient> session(c.script);
    ASSERT_TRUE(session.Open());
    // Success has the same kind whatever the request, so after Open the kind is already ocSent.
    // Step tells the two apart, and the checks after Mail() show that it replaced this outcome.
    EXPECT_EQ(session.client.Outcome().Kind, ocSent);
    EXPECT_EQ(session.client.Outcome().Step, rqOpen);
    session.client.Mail();
    // The count runs over the whole session: the first end is Open's, the second is Mail's.
    ASSERT_TRUE(session.events.WaitForDone(2));
    const TSmtpOutcome& outcome = session.client.Outcome();
    EXPECT_EQ(outcome.Kind, c.kind);
    EXPECT_EQ(outcome.ReplyCode, c.code);
    EXPECT_EQ(outcome.EnhancedCode, c.enhanced);
    EXPECT_EQ(outcome.Step, c.step);
    EXPECT_EQ(outcome.QueueId, c.queue_id);
    EXPECT_EQ(outcome.Succeeded(), c.kind == ocSent);
    // Reply lines are checked only where a reply decided. The last line must begin with the same
    // three digits, and the assertion before it keeps back() off an empty vector.
    if (c.code != 0) {
      ASSERT_FALSE(outcome.ReplyLines.empty());
      EXPECT_EQ(outcome.ReplyLines.back().substr(0, 3), std::to_string(c.code));
    }
    EXPECT_EQ(outcome.Text, session.client.ErrorMessage());
    // This holds for the case closed before the reply to the final dot too: it ends as
    // ocConnectionFailed at rqData with the flag unset.
    EXPECT_FALSE(outcome.FateUnknown);
  }
}

// A failure up to the greeting belongs to rqConnect, one after it to rqHelo. When both EHLO and
// HELO are refused, HELO's reply decides: 502 and then 421 make a temporary refusal with code 421.
TEST(Outcome, OpenEndsWithTheKindOfItsFailure) {
  struct Case {
    const char* name;
    SmtpScript script;
    TSmtpOutcomeKind kind;
    std::int32_t code;
    TSmtpRequest step;
  };
  const std::vector<Case> cases = {
      {"greeting refused", SmtpScript::RefusedGreeting(), ocRefusedPermanently, 554, rqConnect},
      {"EHLO and HELO refused", SmtpScript().Reply("220 ready").Answer(StartsWith("EHLO "), "502 no").Answer(StartsWith("HELO "), "421 4.3.2 busy").Silence(),
       ocRefusedTemporarily, 421, rqHelo},
      {"closed before the greeting", SmtpScript().Close(), ocConnectionFailed, 0, rqConnect},
      {"no greeting but text", SmtpScript().Reply("hello").Silence(), ocProtocolError, 0, rqConnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailSession<TCustomSmtpClient> session(c.script);
    // The client is opened directly, not through session.Open(), because each case expects
    // failure. It is the only request of the session, so one end is awaited.
    session.client.Open();
    ASSERT_TRUE(session.events.WaitForDone(1));
    EXPECT_EQ(session.client.Outcome().Kind, c.kind);
    EXPECT_EQ(session.client.Outcome().ReplyCode, c.code);
    EXPECT_EQ(session.client.Outcome().Step, c.step);
  }
}

// QUIT's only valid reply is 221; after a message, any other leaves the
// message's fate unknown.
TEST(Outcome, AQuitAnsweredOutOfOrderAfterAMessageLeavesItsFateUnknown) {
  struct Case {
    const char* name;
    SmtpScript after_dot;  // the reply to "." and what follows it
    bool fate_unknown;
    std::int32_t code;
  };
  const auto sent = [] { return SmtpScript::UpToData().Reply("354 go").ReceiveMessage(); };
  // Replies are matched to commands by order alone. In the last case 250 and 451 are sent together
  // after the dot, so the 451 is what the client reads as the answer to QUIT, and the outcome
  // carries 451 although a 221 was sent later.
  const std::vector<Case> cases = {
      {"221", sent().Reply("250 ok").Answer("QUIT", "221 bye").Close(), false, 0},
      {"554 to QUIT", sent().Reply("250 early").Answer("QUIT", "554 5.7.1 rejected after dot").Close(), true, 554},
      {"250 to QUIT", sent().Reply("250 ok").Answer("QUIT", "250 ok").Close(), true, 250},
      {"a second reply to the dot", sent().Send("250 ok\r\n451 4.3.0 later\r\n").Answer("QUIT", "221 bye").Close(), true, 451},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailSession<TCustomSmtpClient> session(c.after_dot);
    // The outcome is read after the whole run including QUIT, so a bad answer to QUIT replaces the
    // success the message had before.
    session.SendMail();
    const TSmtpOutcome& outcome = session.client.Outcome();
    EXPECT_EQ(outcome.FateUnknown, c.fate_unknown);
    // The kind is ocProtocolError even for a 554, which elsewhere is a permanent refusal, since
    // the reply may have been meant for the message.
    EXPECT_EQ(outcome.Kind, c.fate_unknown ? ocProtocolError : ocSent);
    EXPECT_EQ(outcome.ReplyCode, c.code);
    if (c.fate_unknown) {
      EXPECT_EQ(outcome.Step, rqQuit);
    }
  }
  // Without a message, QUIT's reply is only QUIT's.
  MailSession<TCustomSmtpClient> session(SmtpScript::Greeted().Answer("QUIT", "250 odd").Close());
  ASSERT_TRUE(session.Open());
  QuitAndWait(session.client, session.events);
  // With no message sent there is nothing whose fate could be open. The 250 still isn't the 221
  // that QUIT needs, so it ends as a temporary refusal and not as success.
  EXPECT_FALSE(session.client.Outcome().FateUnknown);
  EXPECT_EQ(session.client.Outcome().Kind, ocRefusedTemporarily);
}

}  // namespace
}  // namespace tessiva::smtp::test
