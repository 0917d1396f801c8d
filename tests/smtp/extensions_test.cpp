// The extensions that change what a send costs or whether it can succeed:
// SIZE, 8BITMIME and PIPELINING, each as the server offers it or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client_harness.h"
#include "smtp/smtp_cli.h"
#include "support/temp_dir.h"

namespace tessiva::smtp::test {
namespace {

using Lines = std::vector<std::string>;
using tessiva::test::TempDir;
using CliSession = MailSession<TSmtpCli>;

// The rest of a session from DATA on: the message taken, QUIT answered.
SmtpScript& Delivering(SmtpScript& script) {
  // Appends to the caller's script and returns that same script, so the envelope's steps have to
  // be added before this is called.
  return script.Expect("DATA")
      .Reply("354 go ahead")
      .ReceiveMessage()
      .Reply("250 queued")
      .Answer("QUIT", "221 bye")
      .Close();
}

// A message with a text (lines with dots, which the stuffing doubles) and
// two attachments, one of them ending inside a base64 line.
class TwoAttachments {
 public:
  void Into(TSmtpCli& client) const {
    client.MailMessage = {"Hallo,", ".", "..zwei Punkte", "", "anbei zwei Dateien."};
    const std::vector<std::string> files = {first_.string(), second_.string()};
    client.AssignEmailFiles(&files);
  }

 private:
  // Must stay declared above the two paths: members are initialised in the order of declaration,
  // and both initialisers write their file into this directory.
  TempDir dir_;
  std::filesystem::path first_ = dir_.WriteFile("messwerte.bin", std::string(10'000, '\xA5'));
  // 46 bytes are 15 groups of three and one byte over, so base64 gives 16 groups, 64 characters,
  // the last padded with "==".
  std::filesystem::path second_ = dir_.WriteFile("notiz.txt", std::string(46, 'n'));
};

TEST(Size, TheStatedSizeIsTheSizeThatArrives) {
  FixedTime time;
  const TwoAttachments message;
  SmtpScript script = SmtpScript::Offering({"SIZE 100000"});
  script.Answer(StartsWith("MAIL FROM:"), "250 ok").Answer("RCPT TO:<b@example.com>", "250 ok");
  CliSession session(Delivering(script));
  message.Into(session.client);
  EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));

  const tessiva::test::ReceivedMessage received = session.Message();
  ASSERT_TRUE(session.client.MessageSize().has_value());
  EXPECT_EQ(*session.client.MessageSize(), received.text_size);
  // Two body lines begin with a dot, "." and "..zwei Punkte"; each gains one more on the wire, so
  // the raw size has to be the larger.
  EXPECT_LT(received.text_size, received.raw_size);  // the stuffed dots are not counted
  // Command 0 is the EHLO, so MAIL FROM is at 1.
  EXPECT_EQ(session.Server().Commands().at(1),
            "MAIL FROM:<a@example.com> SIZE=" + std::to_string(received.text_size));
}

TEST(Size, AMessageAboveTheServersLimitIsRefusedBeforeMailFrom) {
  FixedTime time;  // the same header, so the same size, in every session
  const TwoAttachments message;
  std::uint64_t size = 0;
  {
    // SIZE without a number offers the extension but sets no limit, so this session goes through
    // and measures the message for the cases below.
    SmtpScript script = SmtpScript::Offering({"SIZE"});
    script.Answer(StartsWith("MAIL FROM:"), "250 ok").Answer("RCPT TO:<b@example.com>", "250 ok");
    CliSession session(Delivering(script));
    message.Into(session.client);
    EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
    size = session.Message().text_size;
    EXPECT_FALSE(session.client.ExceedsSizeLimit());
  }
  struct Case {
    std::string offered;
    bool sent;
  };
  // The limit is inclusive: a message of exactly the offered size is sent, and one byte less room
  // refuses it. The lower-case keyword must be recognised too. The last number is ten times 2 to
  // the 64th, too large for 64 bits; it has to count as no limit and not wrap round to a small
  // one.
  const Case cases[] = {
      {"SIZE " + std::to_string(size), true},
      {"SIZE " + std::to_string(size + 1), true},
      {"size " + std::to_string(size - 1), false},
      {"SIZE 1", false},
      // No limit that can be read: the server decides at the end.
      {"SIZE 0", true},
      {"SIZE 1k", true},
      {"SIZE 184467440737095516160", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    SmtpScript script = SmtpScript::Offering({c.offered, "PIPELINING"});
    if (c.sent) {
      // Both commands are expected before either reply is given, since PIPELINING is offered. The
      // exact SIZE also shows that the message came out as long as in the measuring session.
      script.Expect("MAIL FROM:<a@example.com> SIZE=" + std::to_string(size)).Expect("RCPT TO:<b@example.com>");
      script.Reply({"250 ok", "250 ok"});
      Delivering(script);
    } else {
      script.Answer("QUIT", "221 bye").Close();
    }
    CliSession session(std::move(script));
    message.Into(session.client);
    const RequestDoneEvent done = session.SendMail();
    // The server's commands and messages are compared only after its session has ended, when
    // nothing more can be added to them.
    ASSERT_TRUE(session.Server().WaitForSessionEnd());
    EXPECT_EQ(session.client.ExceedsSizeLimit(), !c.sent);
    if (c.sent) {
      EXPECT_EQ(done, (RequestDoneEvent{rqMail, 0}));
      EXPECT_EQ(session.Server().Messages().size(), 1u);
    } else {
      // The client makes up this 552 itself, in the form of a server reply: the script holds no
      // such reply, and the commands show that nothing but EHLO and QUIT was sent.
      EXPECT_EQ(done, (RequestDoneEvent{rqMail, 552}));
      EXPECT_EQ(session.client.ErrorMessage(), "552 Message of " + std::to_string(size) +
                                                   " bytes exceeds the server's limit of " +
                                                   std::to_string(session.client.Capabilities().size_limit) +
                                                   " bytes");
      EXPECT_EQ(session.Server().Commands(), (Lines{"EHLO me", "QUIT"}));
    }
  }
}

TEST(Size, IsStatedOnlyWhereOfferedAndKnown) {
  // Not offered: MAIL FROM as ever.
  {
    SmtpScript script = SmtpScript::Greeted();
    script.Answer("MAIL FROM:<a@example.com>", "250 ok").Answer("RCPT TO:<b@example.com>", "250 ok");
    CliSession session(Delivering(script));
    session.client.MailMessage = {"text"};
    EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
    // The size is worked out even where it is not stated, so MessageSize() having a value does not
    // mean that the server offered SIZE.
    EXPECT_EQ(*session.client.MessageSize(), session.Message().text_size);
  }
  // A body that an OnGetData handler supplies is not known ahead: no SIZE,
  // and no limit applies before the server's own reply.
  {
    // One line from the handler has 18 characters, already over this limit of 10, and the mail
    // must still go out.
    SmtpScript script = SmtpScript::Offering({"SIZE 10"});
    script.Answer("MAIL FROM:<a@example.com>", "250 ok").Answer("RCPT TO:<b@example.com>", "250 ok");
    MailSession<TCustomSmtpClient> session(Delivering(script));
    session.client.OnGetData = [](TCustomSmtpClient*, std::int32_t line_num, char* msg_line, std::int32_t, bool& more) {
      std::strcpy(msg_line, "a line of the body");
      // The handler is asked line by line and ends the body by setting more to false, here once
      // line_num reaches 3.
      more = line_num < 3;
    };
    EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
    EXPECT_FALSE(session.client.MessageSize().has_value());
    EXPECT_EQ(session.Server().Messages().size(), 1u);
  }
}

TEST(EightBitMime, IsDeclaredOnlyForAnEightBitTextAndWhereOffered) {
  struct Case {
    const char* name;
    std::vector<std::string> text;
    std::vector<std::string> offered;
    std::string mail_from;
  };
  // "\x7F" is the highest 7-bit value and must not count as 8-bit. The "e" stands in a literal of
  // its own because a \x escape takes in every hex digit that follows. "SIZE=*" is a placeholder
  // for a size known only after the send. The second case offers another extension, so that having
  // some extension is not enough.
  const Case cases[] = {
      {"8-bit text, offered", {"Gr\xC3\xBC\xC3\x9F" "e"}, {"8BITMIME"}, "MAIL FROM:<a@example.com> BODY=8BITMIME"},
      {"8-bit text, not offered", {"Gr\xC3\xBC\xC3\x9F" "e"}, {"SMTPUTF8"}, "MAIL FROM:<a@example.com>"},
      {"7-bit text, offered", {"Gruesse", "\x7F"}, {"8BITMIME"}, "MAIL FROM:<a@example.com>"},
      {"both extensions", {"\xFF"}, {"SIZE 100000", "8BITMIME"}, "MAIL FROM:<a@example.com> SIZE=*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpScript script = SmtpScript::Offering(c.offered);
    script.Answer(StartsWith("MAIL FROM:"), "250 ok").Answer("RCPT TO:<b@example.com>", "250 ok");
    CliSession session(Delivering(script));
    session.client.MailMessage = c.text;
    EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
    const bool eight_bit = std::any_of(c.text.begin(), c.text.end(), [](const std::string& line) {
      // Without the cast a signed char holds these bytes as negative numbers, and none would be
      // above 127.
      return std::any_of(line.begin(), line.end(), [](char ch) { return static_cast<unsigned char>(ch) > 127; });
    });
    const bool offered = std::find(c.offered.begin(), c.offered.end(), "8BITMIME") != c.offered.end();
    EXPECT_EQ(session.client.MessageIs8Bit(), eight_bit);
    EXPECT_EQ(session.client.Declares8BitMime(), eight_bit && offered);
    std::string expected = c.mail_from;
    // Fills in the real size and fixes the order of the parameters, SIZE before BODY.
    if (expected.ends_with("SIZE=*")) {
      expected = "MAIL FROM:<a@example.com> SIZE=" + std::to_string(*session.client.MessageSize()) + " BODY=8BITMIME";
    }
    EXPECT_EQ(session.Server().Commands().at(1), expected);
  }
}

// MAIL FROM and three recipients, pipelined, all read by the server before
// it answers any; then `replies` as `deliver` sends them.
SmtpScript PipelinedEnvelope(const std::function<void(SmtpScript&, const std::string&)>& deliver,
                             const Lines& replies) {
  // Four commands are expected with no reply between them. A client that waited for the reply to
  // MAIL FROM would get stuck here, so a finished session proves that the envelope was pipelined.
  SmtpScript script = SmtpScript::Offering({"PIPELINING", "ENHANCEDSTATUSCODES"});
  script.Expect("MAIL FROM:<a@example.com>")
      .Expect("RCPT TO:<x@example.com>")
      .Expect("RCPT TO:<y@example.com>")
      .Expect("RCPT TO:<z@example.com>");
  // The replies become one run of bytes so that deliver alone decides where the writes are cut,
  // independent of line ends.
  std::string bytes;
  for (const std::string& reply : replies) bytes += reply + "\r\n";
  deliver(script, bytes);
  return script;
}

TEST(Pipelining, TheEnvelopeGoesAtOnceAndItsRepliesAreTakenInOrder) {
  // The two ways strain the reader in opposite directions: one read may bring several replies at
  // once, or only part of one. The results must be the same.
  const std::vector<std::pair<const char*, std::function<void(SmtpScript&, const std::string&)>>> deliveries = {
      {"in one write", [](SmtpScript& s, const std::string& bytes) { s.Send(bytes); }},
      {"in pieces cut inside lines",
       [](SmtpScript& s, const std::string& bytes) {
         std::vector<std::string> pieces;
         // "250 2.1.0 ok" with its CR LF is 14 bytes and arrives as "250 2.1" and ".0 ok" with the
         // line end. The last piece may be shorter, as substr stops at the end.
         for (std::size_t at = 0; at < bytes.size(); at += 7) pieces.push_back(bytes.substr(at, 7));
         s.SendInPieces(pieces, 5ms);
       }},
  };
  struct Case {
    const char* name;
    Lines replies;
    RequestDoneEvent done;
    std::vector<TRefusedRecipient> refused;
    std::string error_message;
  };
  // The replies stand in the order of the commands: the sender, then x, y and z. A refused
  // recipient is matched to its reply by this position alone, so in the third case 451 belongs to
  // x and 550 to z. The earlier one decides, even though it is the temporary refusal.
  const std::vector<Case> cases = {
      {"all taken", {"250 2.1.0 ok", "250 2.1.5 ok", "251 2.1.5 forwarded", "250 2.1.5 ok"}, {rqMail, 0}, {}, ""},
      // Every recipient is answered, and no one gets the message.
      {"a refused recipient in the middle",
       {"250 2.1.0 ok", "250 2.1.5 ok", "550 5.1.1 <y@example.com>: no such user", "250 2.1.5 ok"},
       {rqMail, 550},
       {{"<y@example.com>", "550 5.1.1 <y@example.com>: no such user", 550}},
       "550 5.1.1 <y@example.com>: no such user"},
      {"the first refusal decides",
       {"250 ok", "451 4.7.1 greylisted", "250 ok", "550 5.1.1 unknown"},
       {rqMail, 451},
       {{"<x@example.com>", "451 4.7.1 greylisted", 451}, {"<z@example.com>", "550 5.1.1 unknown", 550}},
       "451 4.7.1 greylisted"},
      // The recipients' replies to a refused sender say nothing of them.
      {"a refused sender",
       {"553 5.7.1 sender refused", "503 5.5.1 need MAIL first", "503 5.5.1 need MAIL first",
        "503 5.5.1 need MAIL first"},
       {rqMail, 553},
       {},
       "553 5.7.1 sender refused"},
  };
  for (const auto& [how, deliver] : deliveries) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + how);
      SmtpScript script = PipelinedEnvelope(deliver, c.replies);
      // The expected result picks the rest of the script: DATA follows only an envelope accepted
      // in full, otherwise the next command has to be QUIT.
      const bool delivers = c.done.error == 0;
      if (delivers) {
        Delivering(script);
      } else {
        script.Answer("QUIT", "221 bye").Close();
      }
      CliSession session(std::move(script));
      // The display name must not reach the server: the script expects RCPT TO with the bare
      // address, and the refusal lists it in brackets.
      session.client.RcptName = {"x@example.com", "Yvonne <y@example.com>", "z@example.com"};
      EXPECT_EQ(session.SendMail(), c.done);
      EXPECT_EQ(session.client.RefusedRecipients(), c.refused);
      EXPECT_EQ(session.client.ErrorMessage(), c.error_message);
      // Each reply was read as the one it answers: QUIT got its own.
      EXPECT_EQ(session.events.done.back(), (RequestDoneEvent{rqQuit, 0}));
      EXPECT_EQ(session.events.responses.back(), "221 bye");
      ASSERT_TRUE(session.Server().WaitForSessionEnd());
      const Lines commands = session.Server().Commands();
      // An accepted recipient beside a refused one is not enough for DATA; the message goes to all
      // of them or to none.
      EXPECT_EQ(std::count(commands.begin(), commands.end(), "DATA"), delivers ? 1 : 0);
      EXPECT_EQ(session.Server().Messages().size(), delivers ? 1u : 0u);
    }
  }
}

TEST(Pipelining, AServerThatAnswersPartOfTheGroupAndClosesFailsTheMail) {
  struct Case {
    const char* name;
    Lines replies;
    std::uint16_t result;
    std::string error_message;
    std::vector<TRefusedRecipient> refused;
  };
  // Replies are counted from MAIL FROM, so with two of four the first command left open is the one
  // for y. A refusal that came in before the close outweighs the lost connection: its code and
  // text are reported, and the unanswered command is not mentioned.
  const std::vector<Case> cases = {
      {"no reply at all", {}, 10004, "Connection closed before the reply to MAIL FROM:<a@example.com>", {}},
      {"two of four", {"250 ok", "250 ok"}, 10004, "Connection closed before the reply to RCPT TO:<y@example.com>", {}},
      {"three of four, the last refused",
       {"250 ok", "250 ok", "550 no such user"},
       550,
       "550 no such user",
       {{"<y@example.com>", "550 no such user", 550}}},
      {"one of four, the sender refused", {"550 no"}, 550, "550 no", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpScript script =
        PipelinedEnvelope([](SmtpScript& s, const std::string& bytes) { s.Send(bytes); }, c.replies);
    // Close comes straight after the replies given, so the client meets the end of the connection
    // while it is still owed some.
    CliSession session(script.Close());
    session.client.RcptName = {"x@example.com", "y@example.com", "z@example.com"};
    // The finished event carries 10004 in every case, even where RequestResult() keeps the
    // server's 550. The two are separate values and have to be compared separately.
    EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 10004}));
    EXPECT_EQ(session.client.RequestResult(), c.result);
    EXPECT_EQ(session.client.ErrorMessage(), c.error_message);
    EXPECT_EQ(session.client.RefusedRecipients(), c.refused);
    // The client must come back to the ready state after the cut.
    EXPECT_EQ(session.client.State(), smtpReady);
    ASSERT_TRUE(session.Server().WaitForSessionEnd());
    EXPECT_TRUE(session.Server().Messages().empty());
  }
}

// The round trips of one message: EHLO, the envelope, DATA, the data with
// its ".", QUIT. With PIPELINING the envelope is one whatever the number of
// recipients; without, MAIL FROM and each RCPT TO is one of its own.
TEST(Pipelining, TheRoundTripsOfAMessageDoNotGrowWithItsRecipients) {
  struct Case {
    int recipients;
    bool pipelining;
    std::size_t turns;
  };
  // Without pipelining the turns are 5 plus the recipients: EHLO, MAIL FROM, DATA, the data and
  // QUIT, so 1 gives 6 and 50 gives 55. With it the whole envelope is one turn, which makes 5 for
  // either number.
  const Case cases[] = {{1, false, 6}, {50, false, 55}, {1, true, 5}, {50, true, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.recipients) + (c.pipelining ? " recipients, pipelined" : " recipients"));
    SmtpScript script;
    if (c.pipelining) {
      script = SmtpScript::Offering({"PIPELINING"});
      script.Expect(StartsWith("MAIL FROM:"));
      for (int i = 0; i < c.recipients; ++i) script.Expect(StartsWith("RCPT TO:"));
      // This first reply is for MAIL FROM; the loop adds one for each recipient, 51 in all for 50.
      // One reply too few would leave the client waiting.
      std::string replies = "250 ok\r\n";
      for (int i = 0; i < c.recipients; ++i) replies += "250 ok\r\n";
      script.Send(replies);
      Delivering(script);
    } else {
      script = SmtpScript::HappyPath(c.recipients);
    }
    CliSession session(std::move(script));
    session.client.RcptName.clear();
    for (int i = 0; i < c.recipients; ++i) session.client.RcptName.push_back("r" + std::to_string(i) + "@example.com");
    session.client.MailMessage = {"Hallo"};
    EXPECT_EQ(session.SendMail(), (RequestDoneEvent{rqMail, 0}));
    ASSERT_TRUE(session.Server().WaitForSessionEnd());
    // The server does the counting, so the figure is what went over the connection and not what
    // the client reports.
    EXPECT_EQ(session.Server().Sessions().at(0).turns, c.turns);
    EXPECT_EQ(session.Server().Messages().size(), 1u);
  }
}

}  // namespace
}  // namespace tessiva::smtp::test
