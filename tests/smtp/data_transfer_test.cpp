// DATA: the message header, the line-by-line transfer, dot-stuffing, and
// the failures that must not deliver a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "client_harness.h"
#include "smtp/custom_smtp_client.h"

namespace tessiva::smtp::test {
namespace {

const std::string kDate = "Date: Fri, 3 Mar 2000 14:05:09 +0100";

// The header that Data builds, as OnProcessHeader sees it. Data needs no
// connection for that: it builds the header before it sends DATA.
std::vector<std::string> HeaderOf(TCustomSmtpClient& client) {
  std::vector<std::string> header;
  client.OnProcessHeader = [&](TCustomSmtpClient*, std::vector<std::string>& lines) { header = lines; };
  EXPECT_EQ(SmtpErrorOf([&] { client.Data(); }), "SMTP component not connected");
  client.OnProcessHeader = nullptr;
  return header;
}

TEST(Header, LinesFollowTheBlankValueRules) {
  FixedTime time;
  struct Case {
    const char* name;
    std::function<void(TCustomSmtpClient&)> set;
    std::vector<std::string> header;
  };
  const std::vector<Case> cases = {
      {"all empty", [](TCustomSmtpClient&) {},
       {"From: ", "To: ", "Subject: ", "Mime-Version: 1.0", "Content-Type: text/plain; charset=\"iso-8859-1\"", kDate}},
      {"every value",
       [](TCustomSmtpClient& c) {
         c.HdrReplyTo = " r@example.com ";
         c.HdrReturnPath = "p@example.com";
         c.HdrFrom = "a@example.com";
         c.HdrTo = "b@example.com";
         c.HdrCc = "c@example.com";
         c.HdrSubject = "Hallo";
         c.HdrSender = "s@example.com";
       },
       {"Reply-To:  r@example.com ", "Return-Path: p@example.com", "From: a@example.com", "To: b@example.com",
        "Cc: c@example.com", "Subject: Hallo", "Sender: s@example.com", "Mime-Version: 1.0",
        "Content-Type: text/plain; charset=\"iso-8859-1\"", kDate}},
      {"blank values and Sender from From",
       [](TCustomSmtpClient& c) {
         c.HdrReplyTo = "   ";
         c.HdrReturnPath = "\t";
         c.HdrCc = " ";
         c.HdrFrom = "a@example.com";
         c.HdrSender = "  ";
       },
       {"From: a@example.com", "To: ", "Subject: ", "Sender: a@example.com", "Mime-Version: 1.0",
        "Content-Type: text/plain; charset=\"iso-8859-1\"", kDate}},
      {"HTML, empty charset",
       [](TCustomSmtpClient& c) {
         c.SetContentType(smtpHTML);
         c.CharSet = "";
       },
       {"From: ", "To: ", "Subject: ", "Mime-Version: 1.0", "Content-Type: text/html; charset=\"\"", kDate}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCustomSmtpClient client;
    c.set(client);
    EXPECT_EQ(HeaderOf(client), c.header);
  }
}

TEST(Header, AValueWithALineBreakIsRefusedBeforeAnythingIsSent) {
  MailSession<TCustomSmtpClient> session(SmtpScript::Greeted().Answer("QUIT", "221 bye").Close());
  ASSERT_TRUE(session.Open());
  TCustomSmtpClient& client = session.client;

  std::string* const fields[] = {&client.HdrSubject, &client.HdrFrom,   &client.HdrTo,     &client.HdrCc,
                                 &client.HdrReplyTo, &client.HdrSender, &client.HdrReturnPath, &client.CharSet};
  for (std::string* field : fields) {
    const std::string kept = *field;
    *field = "x\r\nBcc: everyone@example.com";
    const std::string error = SmtpErrorOf([&] { client.Data(); });
    EXPECT_NE(error.find("contains a line break"), std::string::npos) << error;
    EXPECT_EQ(client.State(), smtpReady);
    *field = "\n";
    EXPECT_NE(SmtpErrorOf([&] { client.Data(); }).find("contains a line break"), std::string::npos);
    *field = kept;
  }
  QuitAndWait(client, session.events);
  ASSERT_TRUE(session.Server().WaitForSessionEnd());
  EXPECT_EQ(session.Server().Commands(), (std::vector<std::string>{"EHLO me", "QUIT"}));
}

using DataSession = MailSession<TCustomSmtpClient>;
using tessiva::test::ReceivedMessage;

// The body lines an OnGetData handler gives, one per call.
void SupplyLines(TCustomSmtpClient& client, std::vector<std::string> lines, std::vector<std::string>* seen = nullptr,
                 std::vector<int>* numbers = nullptr) {
  client.OnGetData = [lines = std::move(lines), seen, numbers](TCustomSmtpClient*, std::int32_t line_num,
                                                               char* msg_line, std::int32_t max_len, bool& more) {
    if (seen != nullptr) seen->push_back(msg_line);
    if (numbers != nullptr) numbers->push_back(line_num);
    EXPECT_EQ(max_len, 1023);
    const auto index = static_cast<std::size_t>(line_num - 1);
    if (index >= lines.size()) {
      std::strcpy(msg_line, "never sent");
      more = false;
      return;
    }
    std::strcpy(msg_line, lines[index].c_str());
  };
}

TEST(Transfer, SendsHeaderThenBodyThenTheDotOnTheWire) {
  FixedTime time;
  DataSession session(SmtpScript::HappyPath());
  std::vector<std::string> seen;
  std::vector<int> numbers;
  SupplyLines(session.client, {".", "..", ".x", " .", "a.b", ""}, &seen, &numbers);
  EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
  EXPECT_EQ(session.client.RequestResult(), 0);

  const ReceivedMessage message = session.Message();
  EXPECT_EQ(message.raw,
            "From: a@example.com\r\nTo: b@example.com\r\nSubject: Test\r\nSender: a@example.com\r\n"
            "Mime-Version: 1.0\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n" +
                kDate + "\r\n\r\n..\r\n...\r\n..x\r\n .\r\na.b\r\n\r\n");
  EXPECT_EQ(session.Body(), ".\r\n..\r\n.x\r\n .\r\na.b\r\n\r\n");
  // Each call finds the line transmitted last: the header's empty line
  // first, then the body lines as stuffed. The line given with More false
  // ("never sent") is not sent.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "..", "...", "..x", " .", "a.b", ""}));
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // Data lines are shown, but only DATA and "." are commands.
  EXPECT_EQ(session.events.commands, (std::vector<std::string>{"EHLO me", "MAIL FROM:<a@example.com>",
                                                               "RCPT TO:<b@example.com>", "DATA", ".", "QUIT"}));
  EXPECT_EQ(std::count(session.events.display.begin(), session.events.display.end(), "> .."), 1);
  EXPECT_EQ(session.client.State(), smtpReady);
}

TEST(Transfer, HeaderEndsWithItsEmptyLineWhenAHandlerDeletesEveryLine) {
  DataSession session(SmtpScript::HappyPath());
  session.client.OnProcessHeader = [](TCustomSmtpClient*, std::vector<std::string>& lines) { lines.clear(); };
  EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
  EXPECT_EQ(session.Message().raw, "\r\n");  // no OnGetData: an empty body
}

TEST(Transfer, OnHeaderLineMayRewriteALine) {
  DataSession session(SmtpScript::HappyPath());
  session.client.OnHeaderLine = [](TCustomSmtpClient*, char* msg, std::int32_t size) {
    EXPECT_EQ(size, 1024);
    if (std::strncmp(msg, "Subject:", 8) == 0) std::strcpy(msg, "Subject: rewritten");
  };
  EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
  EXPECT_NE(session.Message().raw.find("\r\nSubject: rewritten\r\n"), std::string::npos);
}

TEST(Transfer, DataRefusedSendsNothingOfTheMessage) {
  DataSession session(SmtpScript::UpToData().Reply("554 no thanks").Answer("QUIT", "221 bye").Close());
  SupplyLines(session.client, {"text"});
  EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 554}));
  EXPECT_EQ(session.client.ErrorMessage(), "554 no thanks");
  ASSERT_TRUE(session.Server().WaitForSessionEnd());
  EXPECT_TRUE(session.Server().Messages().empty());
  // A header line would have been taken for a command and broken the script.
  EXPECT_EQ(session.Server().Commands().back(), "QUIT");
}

// Body lines of 1000 characters produced as they are asked for: `count`
// of them.
void SupplyManyLines(TCustomSmtpClient& client, int count) {
  client.OnGetData = [count](TCustomSmtpClient*, std::int32_t line_num, char* msg_line, std::int32_t, bool& more) {
    if (line_num > count) {
      more = false;
      return;
    }
    std::memset(msg_line, 'x', 1000);
    msg_line[1000] = '\0';
  };
}

// More than the socket buffers of both ends hold, so that a server that
// pauses before it reads finds the client still sending.
constexpr int kLargeMessageLines = 32'000;

TEST(Transfer, AReplyBeforeTheDotFailsTheTransfer) {
  const std::string long_stray = "250 " + std::string(4090, 'x');
  struct Case {
    const char* name;
    std::function<void(SmtpScript&)> reply_to_data;  // the 354 and what follows it
    int body_lines;
    std::string error_message;
    std::uint16_t error;
  };
  const std::vector<Case> cases = {
      // In one write with the 354: read while the first lines go out.
      {"a 250 behind the 354", [](SmtpScript& s) { s.Send("354 go\r\n250 early\r\n"); }, 3,
       "500 Invalid reply from the server: 250 early", 500},
      {"a 554 behind the 354 keeps its class", [](SmtpScript& s) { s.Send("354 go\r\n554 stray\r\n"); }, 3, "554 stray", 554},
      {"a line that is no reply", [](SmtpScript& s) { s.Send("354 go\r\nabc\r\n"); }, 3,
       "500 Invalid reply from the server: abc", 500},
      // The reader's room takes only its start at first; the rest waits in
      // the socket while the message goes out in one go.
      {"a line the socket still holds when the message ends", [&](SmtpScript& s) { s.Send("354 go\r\n" + long_stray + "\r\n"); },
       3, "500 Invalid reply from the server: " + long_stray, 500},
      // The "." waits for the line's end.
      {"part of a line when the message ends", [](SmtpScript& s) { s.SendInPieces({"354 go\r\n250 ear", "ly\r\n"}, 100ms); }, 3,
       "500 Invalid reply from the server: 250 early", 500},
      // The server reads nothing before it has sent the line.
      {"a 250 5 ms after the 354", [](SmtpScript& s) { s.SendInPieces({"354 go\r\n", "250 early\r\n"}, 5ms); },
       kLargeMessageLines, "500 Invalid reply from the server: 250 early", 500},
      {"a 421 during a large transfer", [](SmtpScript& s) { s.SendInPieces({"354 go\r\n", "421 shutting down\r\n"}, 5ms); },
       kLargeMessageLines, "421 shutting down", 421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpScript script = SmtpScript::UpToData();
    c.reply_to_data(script);
    DataSession session(script.ReceiveMessage(tessiva::test::Keep::kSizesOnly).Reply("554 too late").Close());
    SupplyManyLines(session.client, c.body_lines);
    EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, c.error}));
    EXPECT_EQ(session.client.ErrorMessage(), c.error_message);
    EXPECT_EQ(session.client.RequestResult(), c.error);
    EXPECT_EQ(session.client.State(), smtpReady);
    // No "." went out, and no QUIT: the connection was dropped.
    ASSERT_TRUE(session.Server().WaitForSessionEnd());
    EXPECT_TRUE(session.Server().Messages().empty());
    EXPECT_EQ(session.events.commands.back(), "DATA");
    EXPECT_EQ(session.events.done.size(), 3u);  // Open, Mail, the Quit with nothing to quit
  }
}

TEST(Transfer, AConnectionClosedAfter354FailsTheRequest) {
  DataSession session(SmtpScript::UpToData().Reply("354 go ahead").CloseAfterDataBytes(100));
  std::vector<std::string> body(2000, "a line of the body that keeps the transfer going for a while");
  SupplyLines(session.client, body);
  EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 10004}));
  EXPECT_EQ(session.client.RequestResult(), 10004);
  EXPECT_EQ(session.client.ErrorMessage(), "Connection closed before the final reply");
  EXPECT_TRUE(session.Server().Messages().empty());
  EXPECT_EQ(session.client.State(), smtpReady);
}

// The failures of a transfer that must not deliver a message: the
// connection is dropped before ".", and the request fails.
struct FailureCase {
  const char* name;
  std::function<void(TCustomSmtpClient&)> set;
  std::string error_message;  // empty: the message goes out
};

TEST(Transfer, AMessageThatCannotBeSentWholeIsNotSentAtAll) {
  const std::vector<FailureCase> cases = {
      {"body line of 1022 characters", [](TCustomSmtpClient& c) { SupplyLines(c, {std::string(1022, 'b')}); }, ""},
      {"body line of 1023 characters",
       [](TCustomSmtpClient& c) {
         c.OnGetData = [](TCustomSmtpClient*, std::int32_t, char* msg_line, std::int32_t, bool&) {
           std::memset(msg_line, 'b', 1023);  // fills MaxLen, no room for the zero
           msg_line[1023] = '\0';
         };
       },
       "500 Message line 1 too long (more than 1022 characters)"},
      {"header line of 1023 characters", [](TCustomSmtpClient& c) { c.HdrSubject = std::string(1023 - 9, 's'); }, ""},
      {"body line with a line break",
       [](TCustomSmtpClient& c) { SupplyLines(c, {"one", "two\r\n.\r\nRSET"}); },
       "500 Message line 2 contains a line break"},
      {"supplier that raises",
       [](TCustomSmtpClient& c) {
         c.OnGetData = [](TCustomSmtpClient*, std::int32_t line_num, char* msg_line, std::int32_t, bool&) {
           if (line_num == 3) throw std::runtime_error("the text ran dry");
           std::strcpy(msg_line, "line");
         };
       },
       "500 the text ran dry"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    DataSession session(SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage().Reply("250 ok").Close());
    c.set(session.client);
    const RequestDoneEvent done = session.SendMail();
    ExpectWholeOrNothing(session, done, c.error_message);
  }
}

// The header is built whole, through its handlers, before MAIL FROM states
// the message's size: what cannot go out fails there, and nothing is sent.
TEST(Transfer, AHeaderThatCannotBePreparedFailsBeforeMailFrom) {
  const std::vector<FailureCase> cases = {
      {"header line of 1024 characters", [](TCustomSmtpClient& c) { c.HdrSubject = std::string(1024 - 9, 's'); },
       "500 Header line 3 too long (1024 characters, at most 1023)"},
      {"a handler that fills the line buffer",
       [](TCustomSmtpClient& c) {
         c.OnHeaderLine = [](TCustomSmtpClient*, char* msg, std::int32_t size) { std::memset(msg, 'h', size); };
       },
       "500 Header line 1 too long after OnHeaderLine"},
      {"a handler that raises no exception class",
       [](TCustomSmtpClient& c) {
         c.OnHeaderLine = [](TCustomSmtpClient*, char* msg, std::int32_t) {
           if (std::strncmp(msg, "Subject:", 8) == 0) throw 42;
         };
       },
       "500 Line 3 of the message could not be produced"},
      {"a handler that raises", [](TCustomSmtpClient& c) {
         c.OnProcessHeader = [](TCustomSmtpClient*, std::vector<std::string>&) {
           throw std::runtime_error("no header today");
         };
       },
       "500 no header today"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    DataSession session(SmtpScript::Greeted().Answer("QUIT", "221 bye").Close());
    c.set(session.client);
    const RequestDoneEvent done = session.SendMail();
    ExpectRefusedBeforeMailFrom(session, done, c.error_message);
  }
}

TEST(Transfer, AHeaderLineThatBeginsWithADotIsStuffedLikeEveryLine) {
  DataSession session(SmtpScript::HappyPath());
  session.client.OnProcessHeader = [](TCustomSmtpClient*, std::vector<std::string>& lines) {
    lines = {".X-Odd: dotted", "Subject: plain"};
  };
  EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
  const ReceivedMessage message = session.Message();
  EXPECT_EQ(message.raw, "..X-Odd: dotted\r\nSubject: plain\r\n\r\n");
  EXPECT_EQ(message.text, ".X-Odd: dotted\r\nSubject: plain\r\n\r\n");
}

TEST(Transfer, AHandlerThatRaisesDuringTheTransferDropsTheConnection) {
  // The handler raises at `text`, and passes every other line on to the
  // one it replaces.
  const auto raise_on = [](TSmtpDisplay& handler, const char* text) {
    handler = [text, previous = handler](TCustomSmtpClient* sender, const std::string& msg) {
      if (msg == text) throw std::runtime_error(std::string("no ") + text);
      if (previous) previous(sender, msg);
    };
  };
  struct Case {
    const char* name;
    SmtpScript script;
    std::function<void(TCustomSmtpClient&)> set;
    std::string error_message;
  };
  const std::vector<Case> cases = {
      {"the display of a text line", SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage().Reply("250 ok"),
       [&](TCustomSmtpClient& c) { raise_on(c.OnDisplay, "> second"); }, "500 no > second"},
      {"the display of a header line", SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage().Reply("250 ok"),
       [&](TCustomSmtpClient& c) { raise_on(c.OnDisplay, "> Subject: Test"); }, "500 no > Subject: Test"},
      {"the command of the final dot", SmtpScript::UpToData().Reply("354 go ahead").ReceiveMessage().Reply("250 ok"),
       [&](TCustomSmtpClient& c) { raise_on(c.OnCommand, "."); }, "500 no ."},
      // Between two lines of the message, a stray reply line comes in.
      {"the response handler of a stray reply",
       SmtpScript::UpToData().Send("354 go ahead\r\n554 stray\r\n").ReceiveMessage().Reply("250 ok"),
       [&](TCustomSmtpClient& c) { raise_on(c.OnResponse, "554 stray"); }, "500 no 554 stray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSession session(SmtpScript(c.script).Close());
    SupplyLines(session.client, {"first", "second", "third"});
    c.set(session.client);
    const RequestDoneEvent done = session.SendMail();
    ExpectWholeOrNothing(session, done, c.error_message);
    EXPECT_EQ(session.client.State(), smtpReady);
  }
}

TEST(ContentType, TheSetterKeepsTheMediaTypeInStep) {
  TCustomSmtpClient client;
  EXPECT_EQ(client.ContentType(), smtpPlainText);
  client.SetContentType(smtpHTML);
  client.SetContentType(smtpHTML);
  EXPECT_EQ(client.ContentType(), smtpHTML);
  EXPECT_EQ(HeaderOf(client).at(4), "Content-Type: text/html; charset=\"iso-8859-1\"");
  client.SetContentType(smtpPlainText);
  EXPECT_EQ(HeaderOf(client).at(4), "Content-Type: text/plain; charset=\"iso-8859-1\"");
}

}  // namespace
}  // namespace tessiva::smtp::test
