// Reply lines as the client takes them from a real connection, the command
// engine and the completion of requests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_harness.h"
#include "smtp/custom_smtp_client.h"

namespace tessiva::smtp::test {
namespace {

// Opens the command engine to the tests.
class ProbeClient : public TCustomSmtpClient {
 public:
  using TCustomSmtpClient::RunCommand;
};

// The responses are the lines expected at the response event, without CR LF. The error is 0 when
// Open succeeds, or else the code of the reply that refused it.
struct WireCase {
  const char* name;
  std::function<void(SmtpScript&)> greet_and_answer_ehlo;
  std::vector<std::string> responses;
  std::uint16_t error;
};

TEST(ClientReplies, TakesLinesAtTheirLineEndsHoweverTheyArrive) {
  const std::vector<WireCase> cases = {
      {"split across writes",
       [](SmtpScript& s) { s.SendInPieces({"2", "20 rea", "dy\r", "\n"}).Answer(StartsWith("EHLO "), "250 hello"); },
       {"220 ready", "250 hello"}, 0},
      // The reply to EHLO is there before EHLO is sent: taken in order all the same.
      {"joined in one write",
       [](SmtpScript& s) { s.Send("220 ready\r\n250 hello\r\n").Expect(StartsWith("EHLO ")); },
       {"220 ready", "250 hello"}, 0},
      {"multi-line replies",
       [](SmtpScript& s) {
         // A hyphen after the code announces more lines, so "220-first" must not set off EHLO; the
         // client goes on at "220 ready". Each line is still reported by itself.
         s.Reply({"220-first", "220 ready"}).Expect(StartsWith("EHLO ")).Reply({"250-first", "250 last"});
       },
       {"220-first", "220 ready", "250-first", "250 last"}, 0},
      {"decision on the last line",
       [](SmtpScript& s) { s.Reply("220 ready").Expect(StartsWith("EHLO ")).Reply({"554-not you", "554 last"}); },
       {"220 ready", "554-not you", "554 last"}, 554},
      {"NUL byte inside a line",
       [](SmtpScript& s) { s.Send(std::string("220 re\0ady\r\n", 12)).Answer(StartsWith("EHLO "), "250 hello"); },
       {std::string("220 re\0ady", 10), "250 hello"}, 0},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpScript script;
    c.greet_and_answer_ehlo(script);
    ScriptedSmtpServer server(script.Close());
    TCustomSmtpClient client;
    // The recorder is attached before Open, so that it sees the greeting as well as the
    // completion.
    ClientEvents events(client);
    PointAt(client, server);
    client.SignOn = "me";
    client.Open();
    ASSERT_TRUE(events.WaitForDone());
    // Comparing the whole list, not just its last entry, also proves that Open completed once,
    // although it takes two replies.
    EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, c.error}}));
    EXPECT_EQ(events.responses, c.responses);
    EXPECT_EQ(client.RequestResult(), c.error);
    if (c.error != 0) {
      // On a refusal the message is the last line of the reply: "554 last", not "554-not you".
      EXPECT_EQ(client.ErrorMessage(), c.responses.back());
    }
    EXPECT_EQ(client.State(), smtpReady);
    ASSERT_TRUE(server.WaitForSessionEnd());
  }
}

// Where in the dialogue the server sends a line that is no reply.
enum class Step { kGreeting, kHelo, kMailFrom, kRcptTo, kData, kFinalDot };

// The script stops where the client is waiting for its next reply, so that the caller can append
// the bad bytes as that reply. For the greeting nothing comes before it, and the script is empty.
SmtpScript AnsweredUpTo(Step step) {
  switch (step) {
    case Step::kGreeting: return SmtpScript();
    case Step::kHelo: return SmtpScript().Reply("220 ready").Expect(StartsWith("EHLO "));
    case Step::kMailFrom: return SmtpScript::Greeted().Expect(StartsWith("MAIL FROM:"));
    case Step::kRcptTo: return SmtpScript::Greeted().Answer(StartsWith("MAIL FROM:"), "250 ok").Expect(StartsWith("RCPT TO:"));
    case Step::kData: return SmtpScript::UpToData();
    case Step::kFinalDot: return SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage();
  }
  // Each enumerator returns from the switch; this gives the function a value for anything else.
  return {};
}

// Each of the 15 bad replies is sent at each of the 6 steps, over a connection of its own, since a
// bad line costs the client its connection.
TEST(ClientReplies, ALineWithoutAReplyCodeFailsTheRequestAtEveryStep) {
  // The raw line and its text in the error differ where there are control characters: the response
  // event gets the line as it came, while the error message writes them as escapes such as \x0d. A
  // CR or LF by itself ends no line and stays part of it.
  struct BadReply {
    std::string bytes;  // as sent
    std::string line;   // the line that makes it no reply
    std::string shown;  // that line in the error text
  };
  // 199 and 600 lie just outside the range of codes. In the case of three lines, "250 ok" would be
  // a good reply alone, but it ends a reply begun with 554, and the change of code makes it
  // invalid.
  const std::vector<BadReply> bad_replies = {
      {"abc\r\n", "abc", "abc"},
      {"\r\n", "", ""},
      {"000\r\n", "000", "000"},
      {"0250 ok\r\n", "0250 ok", "0250 ok"},
      {"000000250 ok\r\n", "000000250 ok", "000000250 ok"},
      {"250x\r\n", "250x", "250x"},
      {"199 x\r\n", "199 x", "199 x"},
      {"600 x\r\n", "600 x", "600 x"},
      {"554-a\r\n554-b\r\n250 ok\r\n", "250 ok", "250 ok"},
      // Nothing before the code: a line that has any is no reply.
      {" 250 ok\r\n", " 250 ok", " 250 ok"},
      {"\t250 ok\r\n", "\t250 ok", "\t250 ok"},
      {"+250 ok\r\n", "+250 ok", "+250 ok"},
      {"\r250 ok\r\n", "\r250 ok", "\\x0d250 ok"},
      {"\n250 ok\r\n", "\n250 ok", "\\x0a250 ok"},
      {"\x1b[2J\x1b]0;owned\x07\r\n", "\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
  };
  const std::vector<std::pair<const char*, Step>> steps = {
      {"greeting", Step::kGreeting}, {"HELO", Step::kHelo},   {"MAIL FROM", Step::kMailFrom},
      {"RCPT TO", Step::kRcptTo},    {"DATA", Step::kData}, {"the final dot", Step::kFinalDot},
  };
  for (const auto& [step_name, step] : steps) {
    for (const BadReply& bad : bad_replies) {
      // PrintToString escapes the control characters, so the escape sequences in the last case do
      // not reach the terminal through the trace.
      SCOPED_TRACE(std::string(step_name) + ": " + ::testing::PrintToString(bad.bytes));
      // What the client does after the line: nothing, the connection is gone.
      MailSession<TCustomSmtpClient> session(AnsweredUpTo(step).Send(bad.bytes).Silence());
      TCustomSmtpClient& client = session.client;
      // The greeting and the answer to EHLO belong to Open itself. The later steps need a session
      // opened without fault first, and then the bad reply meets Mail.
      const bool in_open = step == Step::kGreeting || step == Step::kHelo;
      if (in_open) {
        client.Open();
      } else {
        ASSERT_TRUE(session.Open());
        client.Mail();
      }
      // The count covers the whole session: Mail is the second request to complete, after Open.
      ASSERT_TRUE(session.events.WaitForDone(in_open ? 1 : 2));
      EXPECT_EQ(session.events.done.back(), (RequestDoneEvent{in_open ? rqOpen : rqMail, 500}));
      EXPECT_EQ(client.ErrorMessage(), "500 Invalid reply from the server: " + bad.shown);
      EXPECT_EQ(client.RequestResult(), 500);
      EXPECT_EQ(client.StatusCode(), 500);
      EXPECT_EQ(client.State(), smtpReady);
      EXPECT_EQ(session.events.responses.back(), bad.line);  // shown as it came
      // Dropped, without a further command: no message after DATA, no QUIT.
      ASSERT_TRUE(session.Server().WaitForSessionEnd());
      // The refusal shows that the client itself regards the connection as gone, not merely that
      // the server's side has ended.
      EXPECT_EQ(SmtpErrorOf([&] { client.Helo(); }), "SMTP component not connected");
      // One command for each step before (the message is no command).
      const std::size_t steps_before = step == Step::kFinalDot ? 4 : static_cast<std::size_t>(step);
      // The value of the step serves as a count, so the enumerators must stay in the order of the
      // dialogue: kRcptTo is 3, for EHLO, MAIL FROM and RCPT TO. The final dot would give 5, but
      // it is no command, hence the fixed 4.
      EXPECT_EQ(session.Server().Commands().size(), steps_before);
      // At the final dot the server has already taken the message when it sends the bad reply, so
      // one is on record although the request failed.
      EXPECT_EQ(session.Server().Messages().size(), step == Step::kFinalDot ? 1u : 0u);
    }
  }
}

// The result is 0 for a reply that counts as success, or else the reply's own code. The error
// message stays empty on success.
struct CodeCase {
  const char* name;
  std::function<void(ProbeClient&)> send_noop;
  const char* reply;
  std::int32_t result;
  const char* error_message;
};

// The request kind, rqRset, labels the completion and need not match the command text. With a
// list, a code outside it fails; with an empty list, 499 still passes and 500 fails, which fixes
// the border.
TEST(CommandEngine, ExpectedCodesDecideTheResult) {
  const std::vector<CodeCase> cases = {
      {"listed code", [](ProbeClient& c) { c.RunCommand(rqRset, "NOOP", {250, 251}); }, "251 forwarded", 0, ""},
      {"code not listed", [](ProbeClient& c) { c.RunCommand(rqRset, "NOOP", {250, 251}); }, "550 no such user", 550,
       "550 no such user"},
      {"no codes, 499", [](ProbeClient& c) { c.RunCommand(rqRset, "NOOP", {}); }, "499 odd but fine", 0, ""},
      {"no codes, 500", [](ProbeClient& c) { c.RunCommand(rqRset, "NOOP", {}); }, "500 what", 500, "500 what"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Answer("NOOP", c.reply).Close());
    ProbeClient client;
    ClientEvents events(client);
    PointAt(client, server);
    // Connect completes on the greeting without sending EHLO, so NOOP is the first command the
    // script meets.
    client.Connect();
    ASSERT_TRUE(events.WaitForDone(1));
    c.send_noop(client);
    ASSERT_TRUE(events.WaitForDone(2));
    EXPECT_EQ(events.done.back(), (RequestDoneEvent{rqRset, static_cast<std::uint16_t>(c.result)}));
    EXPECT_EQ(client.RequestResult(), c.result);
    // The status code is the one received, even when the result is 0; stoi stops at the blank, so
    // "251 forwarded" gives 251.
    EXPECT_EQ(client.StatusCode(), std::stoi(c.reply));
    EXPECT_EQ(client.ErrorMessage(), c.error_message);
  }
}

TEST(Completion, ARequestCompletesOnceEvenWhenTheServerThenCloses) {
  ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Answer("QUIT", "221 bye").Close());
  TCustomSmtpClient client;
  ClientEvents events(client);
  PointAt(client, server);
  client.Connect();
  ASSERT_TRUE(events.WaitForDone(1));
  client.Quit();
  // The wait is for the close of the session, not for the completion: the close is the second
  // event that could complete Quit again.
  ASSERT_TRUE(PumpUntil([&] { return events.sessions_closed == 1; }));
  // Completions arrive through the queue, so a wrong second one might still be on its way; the
  // extra time lets it show up before the list is compared.
  PumpFor(200ms);
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqConnect, 0}, {rqQuit, 0}}));
  EXPECT_EQ(client.RequestResult(), 0);  // the close after 221 is no failure
  EXPECT_EQ(client.ErrorMessage(), "");
}

TEST(Completion, OnRequestDoneComesFromTheQueueNeverFromTheRequest) {
  // Both complete inside the call: Quit with nothing to quit, and a
  // connection that cannot even start (a dotted host needs no lookup).
  TCustomSmtpClient quitting;
  ClientEvents quit_events(quitting);
  quitting.Quit();
  // Nothing has pumped the queue yet, so the handler cannot have run, while the state is already
  // back at ready. A caller can thus finish its own work after the call before the handler runs.
  EXPECT_TRUE(quit_events.done.empty());
  EXPECT_EQ(quitting.State(), smtpReady);

  TCustomSmtpClient opening;
  ClientEvents open_events(opening);
  opening.Host = "127.0.0.1";
  opening.Port = "no-such-service";
  opening.Open();
  EXPECT_TRUE(open_events.done.empty());
  EXPECT_EQ(opening.State(), smtpReady);

  ASSERT_TRUE(PumpUntil([&] { return !quit_events.done.empty() && !open_events.done.empty(); }));
  EXPECT_EQ(quit_events.done, (std::vector<RequestDoneEvent>{{rqQuit, 0}}));
  EXPECT_EQ(open_events.done, (std::vector<RequestDoneEvent>{{rqOpen, 500}}));
  // A result of 0 from rfind with start 0 means that the text begins with the prefix. What follows
  // the prefix is left open.
  EXPECT_EQ(opening.LastResponse().rfind("500 ESocketException: ", 0), 0u) << opening.LastResponse();
  EXPECT_EQ(opening.RequestResult(), 500);
}

// The server closes after EHLO without answering it. Here the event, RequestResult and
// RequestError all carry 10004, unlike a protocol error, where RequestResult is 500.
TEST(ConnectionClosed, ARequestCutOffBeforeItsFinalReplyFails) {
  ScriptedSmtpServer server(SmtpScript().Reply("220 ready").Expect(StartsWith("EHLO ")).Close());
  TCustomSmtpClient client;
  ClientEvents events(client);
  PointAt(client, server);
  client.Open();
  ASSERT_TRUE(events.WaitForDone());
  EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 10004}}));
  EXPECT_EQ(client.RequestResult(), 10004);
  EXPECT_EQ(client.RequestError(), 10004);
  EXPECT_EQ(client.ErrorMessage(), "Connection closed before the final reply");
  EXPECT_EQ(client.State(), smtpReady);
}

TEST(ClientReplies, WhatCannotBeTakenWholeDropsTheConnection) {
  // The buffer holds 4096 bytes: 4094 characters and their CR LF.
  const std::string line = "250-" + std::string(94, 'e') + "\r\n";
  // A line is 100 bytes, so the loop ends at 70,100 bytes and 701 lines. All are well-formed
  // continuation lines within the line limit, so that only the limit on the whole reply, 65,536
  // bytes, can stop them.
  std::string endless;
  while (endless.size() <= 70'000) endless += line;
  struct Case {
    std::string greeting;
    std::string error_message;  // empty: taken
  };
  // The first two cases sit on either side of the line limit: "220 " and 4,090 characters make
  // 4,094, which fits, and one more does not.
  const std::vector<Case> cases = {
      {"220 " + std::string(4090, 'x') + "\r\n", ""},
      {"220 " + std::string(4091, 'x') + "\r\n",
       "500 Reply line from the server longer than 4094 characters; connection dropped"},
      {"220 " + std::string(20000, 'x') + "\r\n",
       "500 Reply line from the server longer than 4094 characters; connection dropped"},
      // A reply that goes on and on would keep a waiting client busy for ever.
      {endless + "220 ready\r\n", "500 Reply from the server longer than 65536 bytes; connection dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.greeting.size());
    const bool fits = c.error_message.empty();
    SmtpScript script;
    script.Send(c.greeting);
    if (fits) script.Answer(StartsWith("EHLO "), "250 hello");
    // The script ends in silence, not in a close, so that a lost connection is the client's doing.
    ScriptedSmtpServer server(script.Silence());
    TCustomSmtpClient client;
    ClientEvents events(client);
    PointAt(client, server);
    client.Open();
    ASSERT_TRUE(events.WaitForDone());
    if (fits) {
      EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 0}}));
      EXPECT_EQ(events.responses.at(0).size(), c.greeting.size() - 2);
    } else {
      // The two codes differ on purpose of the check: the event reports 10004, for the dropped
      // connection, while RequestResult on the next line keeps 500, for the reason.
      EXPECT_EQ(events.done, (std::vector<RequestDoneEvent>{{rqOpen, 10004}}));
      EXPECT_EQ(client.RequestResult(), 500);
      EXPECT_EQ(client.ErrorMessage(), c.error_message);
      EXPECT_EQ(client.Outcome().Kind, ocProtocolError);
      // The endless greeting has over 700 lines, and the limit is passed in the 656th, so a count
      // below 700 shows that the client stopped taking lines before the end.
      EXPECT_LT(events.responses.size(), 700u);
      EXPECT_EQ(SmtpErrorOf([&] { client.Helo(); }), "SMTP component not connected");
    }
    // The greeting that fits leaves its session open, and this ends it before the server goes.
    client.Abort();
  }
}

TEST(SendCommand, RefusesACommandThatHoldsALineBreak) {
  MailSession<TCustomSmtpClient> session(SmtpScript::Greeted().Answer("QUIT", "221 bye").Close());
  ASSERT_TRUE(session.Open());
  TCustomSmtpClient& client = session.client;

  // An envelope address is checked as one address before it makes a
  // command; the other values meet the command's own check.
  const std::string kNotOneAddress =
      "Invalid envelope address: is not one address (a blank, a bracket or a control character outside quotes, or "
      "text after it)";
  // The attempts cover CR LF, LF alone and CR alone, as any of them could end a line for some
  // server. Vrfy takes its argument from HdrTo, which no address check covers here.
  const std::vector<std::pair<std::function<void()>, std::string>> smuggling = {
      {[&] { client.FromName = "a@example.com>\r\nRSET"; client.MailFrom(); }, kNotOneAddress},
      {[&] { client.RcptName = {"b@example.com\nRSET"}; client.RcptTo(); }, kNotOneAddress},
      {[&] { client.SignOn = "me\rRSET"; client.Helo(); }, "SMTP command contains a line break: refused"},
      {[&] { client.HdrTo = "b@example.com\r\nRSET"; client.Vrfy(); }, "SMTP command contains a line break: refused"},
  };
  // The attempts share one session, so each also shows that the refusal before it left the client
  // ready and connected.
  for (const auto& [attempt, error] : smuggling) {
    EXPECT_EQ(SmtpErrorOf(attempt), error);
    EXPECT_EQ(client.State(), smtpReady);
  }
  QuitAndWait(client, session.events);
  ASSERT_TRUE(session.Server().WaitForSessionEnd());
  // Not even the part before the line break was sent. The client's own command events, compared
  // next, show that a refused command is not reported as sent either.
  EXPECT_EQ(session.Server().Commands(), (std::vector<std::string>{"EHLO me", "QUIT"}));
  EXPECT_EQ(session.events.commands, (std::vector<std::string>{"EHLO me", "QUIT"}));
}

TEST(SendCommand, RefusesACommandLineLongerThan512OctetsWithItsLineEnd) {
  MailSession<TCustomSmtpClient> session(
      SmtpScript::Greeted().Answer(StartsWith("VRFY "), "250 ok").Answer("QUIT", "221 bye").Close());
  ASSERT_TRUE(session.Open());
  TCustomSmtpClient& client = session.client;
  // Each sets the value that makes its command `length` characters long
  // (without CR LF), then starts it. MAIL FROM and RCPT TO cannot come near
  // the limit: their paths are held to 256 octets first.
  const std::vector<std::pair<const char*, std::function<void(std::size_t)>>> commands = {
      {"HELO", [&](std::size_t length) { client.SignOn = std::string(length - 5, 'h'); client.Helo(); }},
      {"VRFY", [&](std::size_t length) { client.HdrTo = std::string(length - 5, 'v'); client.Vrfy(); }},
  };
  for (const auto& [name, start] : commands) {
    // 511 is one character over the limit, and 100,000 is far beyond it. The command word and its
    // blank take 5 characters, which the lambdas subtract from the length.
    for (const std::size_t length : {std::size_t{511}, std::size_t{100'000}}) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(length));
      EXPECT_EQ(SmtpErrorOf([&] { start(length); }), "SMTP command longer than 510 characters: refused");
      EXPECT_EQ(client.State(), smtpReady);
    }
  }
  // The longest a command may be goes out whole, and it is the first the
  // server sees after EHLO.
  commands[1].second(510);
  // The second completion is that of VRFY, after Open's: the four refused attempts raised errors
  // and completed nothing.
  ASSERT_TRUE(session.events.WaitForDone(2));
  EXPECT_EQ(session.events.done.back(), (RequestDoneEvent{rqVrfy, 0}));
  QuitAndWait(client, session.events);
  ASSERT_TRUE(session.Server().WaitForSessionEnd());
  EXPECT_EQ(session.Server().Commands(),
            (std::vector<std::string>{"EHLO me", "VRFY " + std::string(505, 'v'), "QUIT"}));
}

TEST(Client, MisuseRaisesFixedTextsAndLeavesTheStateAlone) {
  TCustomSmtpClient client;
  EXPECT_EQ(SmtpErrorOf([&] { client.Helo(); }), "SMTP component not connected");
  EXPECT_EQ(client.State(), smtpReady);

  // The server never greets, so Connect stays pending and the client can be tested in the middle
  // of a request.
  ScriptedSmtpServer server(SmtpScript().Silence());
  PointAt(client, server);
  client.Connect();
  EXPECT_EQ(client.State(), smtpConnecting);  // a dotted host is used without a lookup wait
  // A request started while another runs gets a different text from one without a connection, and
  // the running one goes on undisturbed.
  EXPECT_EQ(SmtpErrorOf([&] { client.Quit(); }), "SMTP component not ready");
  EXPECT_EQ(client.State(), smtpConnecting);
  // The server is declared after the client and so is destroyed first; this ends the pending
  // request before that.
  client.Abort();
}

}  // namespace
}  // namespace tessiva::smtp::test
