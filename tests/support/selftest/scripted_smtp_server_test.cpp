/*
 * Plays the client against a ScriptedSmtpServer, choosing exactly where each write is cut, and
 * then checks what the server recorded. The replies a LineClient reads show the script advancing;
 * Commands, Messages, Sessions and ScriptErrors show what the server made of the input. The server
 * works on a thread of its own, so a test first waits for the session's end, or for a reply sent
 * after the step in question, before it reads those records.
 */
#include "support/scripted_smtp_server.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "support/line_client.h"

namespace tessiva::test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(ScriptedSmtpServer, HappyPathRecordsTheDialogueAndTheMessage) {
  ScriptedSmtpServer server(SmtpScript::HappyPath(2));
  LineClient client(server.Port());
  // A line that never came turns into "?", which fails the comparison instead of reading an empty
  // optional.
  EXPECT_EQ(client.ReadLine().value_or("?").substr(0, 4), "220 ");
  for (std::string command : {"EHLO me", "MAIL FROM:<a@x>", "RCPT TO:<b@y>", "RCPT TO:<c@z>"}) {
    client.Send(command + "\r\n");
    EXPECT_EQ(client.ReadLine().value_or("?").substr(0, 4), "250 ") << command;
  }
  client.Send("DATA\r\n");
  EXPECT_EQ(client.ReadLine().value_or("?").substr(0, 4), "354 ");
  // Cut inside lines and inside the closing ".", with QUIT in the same
  // write as the end of the message.
  client.Send("Subject: s\r\n\r\n..leading\r\n..\r");
  // The "\n" completes the line "..", which is a stuffed dot and not the end of the data. The "."
  // after "mid" does end it, though its CR and LF come in later writes.
  client.Send("\nmid\r\n.");
  client.Send("\r");
  client.Send("\nQUIT\r\n");
  EXPECT_EQ(client.ReadLine().value_or("?").substr(0, 4), "250 ");
  EXPECT_EQ(client.ReadLine().value_or("?").substr(0, 4), "221 ");
  EXPECT_EQ(client.ReadUntilClosed(), "");

  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Commands(), (Lines{"EHLO me", "MAIL FROM:<a@x>", "RCPT TO:<b@y>", "RCPT TO:<c@z>", "DATA", "QUIT"}));
  ASSERT_EQ(server.Messages().size(), 1u);
  const ReceivedMessage message = server.Messages()[0];
  // raw keeps the bytes as sent, while text loses one dot from each line that starts with one:
  // "..leading" becomes ".leading" and ".." becomes ".". Neither holds the closing "." line.
  EXPECT_EQ(message.raw, "Subject: s\r\n\r\n..leading\r\n..\r\nmid\r\n");
  EXPECT_EQ(message.text, "Subject: s\r\n\r\n.leading\r\n.\r\nmid\r\n");
  EXPECT_EQ(message.raw_size, message.raw.size());
  // The subject, the empty line, "..leading", ".." and "mid"; the closing "." is not counted.
  EXPECT_EQ(message.lines, 5u);
  EXPECT_TRUE(server.Sessions()[0].script_completed) << server.Sessions()[0].end;
  // EHLO, three commands, DATA, the data with QUIT behind it.
  EXPECT_EQ(server.Sessions()[0].turns, 6u);
  EXPECT_TRUE(server.ScriptErrors().empty());
}

TEST(ScriptedSmtpServer, CountsTurnsNotWrites) {
  // Replies held until the whole group is in: one turn for the group
  // however it arrives, and one more for the command sent after a reply.
  ScriptedSmtpServer server(SmtpScript()
                                .Reply("220 hi")
                                .Expect("A")
                                .Expect("B")
                                .Expect("C")
                                .Reply({"250 a", "250 b", "250 c"})
                                .Answer("D", "250 d")
                                .Close());
  LineClient client(server.Port());
  EXPECT_EQ(client.ReadLine(), "220 hi");
  // B is parted from its CR LF, so the group comes in two writes and must still count as one turn.
  client.Send("A\r\nB");
  client.Send("\r\nC\r\n");
  for (const char* line : {"250 a", "250 b", "250 c"}) EXPECT_EQ(client.ReadLine(), line);
  client.Send("D\r\n");
  EXPECT_EQ(client.ReadLine(), "250 d");
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Sessions()[0].turns, 2u);
}

TEST(ScriptedSmtpServer, RunsAnActionPartWayThroughTheData) {
  // Atomic because the action writes it on the server's thread and the test reads it on its own.
  std::atomic<std::size_t> lines_at_action{0};
  // The action is part of the script, which is built before the server exists, so it reaches the
  // server through this pointer. It is set before a client connects, and thus before the action
  // can run.
  ScriptedSmtpServer* running = nullptr;
  ScriptedSmtpServer server(SmtpScript::UpToData()
                                .Reply("354 go")
                                .ReceiveMessage(20, [&] { lines_at_action = running->Commands().size(); })
                                .Reply("250 ok")
                                .Close());
  running = &server;
  LineClient client(server.Port());
  client.ReadLine();
  for (const char* command : {"EHLO me\r\n", "MAIL FROM:<a@x>\r\n", "RCPT TO:<b@y>\r\n", "DATA\r\n"}) {
    client.Send(command);
    client.ReadLine();
  }
  // Each line is 12 bytes with its CR LF, so the 20 bytes after which the action runs end inside
  // the second line.
  client.Send("0123456789\r\n0123456789\r\n0123456789\r\n.\r\n");
  EXPECT_EQ(client.ReadLine(), "250 ok");
  ASSERT_TRUE(server.WaitForSessionEnd());
  // EHLO, MAIL, RCPT and DATA were already recorded when the action ran; a value of 0 would mean
  // that it had not run.
  EXPECT_EQ(lines_at_action, 4u);
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(server.Messages()[0].text, "0123456789\r\n0123456789\r\n0123456789\r\n");
}

TEST(ScriptedSmtpServer, SendsSplitAndMultiLineReplies) {
  const auto pause = 20ms;
  SmtpScript script;
  // The cuts fall inside the reply code and inside the text, so ReadLine has to join three writes
  // into one line.
  script.SendInPieces({"22", "0 gre", "eting\r\n"}, pause)
      .Expect("HELO me")
      .Reply({"250-first", "250 last"})
      .Send("250 one\r\n251 two\r\n")
      .Silence();
  ScriptedSmtpServer server(script);
  LineClient client(server.Port());
  EXPECT_EQ(client.ReadLine(), "220 greeting");  // the pieces, with their pauses between, come together
  client.Send("HELO me\r\n");
  for (const char* line : {"250-first", "250 last", "250 one", "251 two"}) EXPECT_EQ(client.ReadLine(), line);
}

TEST(ScriptedSmtpServer, SilenceAnswersNothingAndRecordsWhatArrives) {
  ScriptedSmtpServer server(SmtpScript().Silence());
  LineClient client(server.Port());
  client.Send("HELO me\r\nNOOP\r\n");
  EXPECT_TRUE(client.StaysSilent(300ms));
  // Silence lasts until the client closes, so without this the wait below would not see the
  // session end.
  client.Close();
  ASSERT_TRUE(server.WaitForSessionEnd());
  EXPECT_EQ(server.Commands(), (Lines{"HELO me", "NOOP"}));
  EXPECT_TRUE(server.Sessions()[0].script_completed);
}

TEST(ScriptedSmtpServer, ClosesAtTheScriptedPoint) {
  struct Case {
    const char* name;
    SmtpScript script;
  };
  const std::vector<Case> cases{
      {"after 354", SmtpScript::UpToData().Reply("354 go").Close()},
      {"after 10 bytes of data", SmtpScript::UpToData().Reply("354 go").CloseAfterDataBytes(10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server(c.script);
    LineClient client(server.Port());
    client.ReadLine();
    for (const char* command : {"EHLO me\r\n", "MAIL FROM:<a@x>\r\n", "RCPT TO:<b@y>\r\n", "DATA\r\n"}) {
      client.Send(command);
      client.ReadLine();
    }
    // The whole message is sent in both cases, closing "." included, so an empty Messages() comes
    // from the server's early close and not from unfinished data. Ten bytes end inside the first
    // line.
    client.Send("line one of the message\r\nline two\r\n.\r\n");
    EXPECT_TRUE(client.ReadUntilClosed().has_value());
    ASSERT_TRUE(server.WaitForSessionEnd());
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_TRUE(server.Sessions()[0].script_completed) << server.Sessions()[0].end;
  }
}

// The first case has a proper ending but the wrong command; the second has the right command ended
// by a bare LF, which must be reported as such and not accepted as "HELO me".
TEST(ScriptedSmtpServer, ReportsLinesTheScriptDidNotExpect) {
  struct Case {
    const char* sent;
    const char* error;
  };
  const std::vector<Case> cases{
      {"EHLO me\r\n", "expected \"HELO me\", received \"EHLO me\""},
      {"HELO me\n", "a line not ended by CR LF: \"HELO me\\n\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    ScriptedSmtpServer server(SmtpScript().Answer("HELO me", "250 ok").Close());
    LineClient client(server.Port());
    client.Send(c.sent);
    EXPECT_TRUE(client.ReadUntilClosed().has_value());
    ASSERT_TRUE(server.WaitForSessionEnd());
    ASSERT_FALSE(server.ScriptErrors().empty());
    EXPECT_EQ(server.ScriptErrors()[0], c.error);
  }
}

TEST(ScriptedSmtpServer, FailsTheTestWithScriptErrorsNobodyChecked) {
  // Nothing here calls ScriptErrors, so the mismatch must come out as a test failure. The server
  // is destroyed at the end of the inner block, while the macro is still catching this thread's
  // failures.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedSmtpServer server(SmtpScript().Expect("HELO me"));
        LineClient client(server.Port());
        client.Send("EHLO me\r\n");
        server.WaitForSessionEnd();
      },
      "expected \"HELO me\", received \"EHLO me\"");
}

TEST(ScriptedSmtpServer, ServesItsScriptsInSequenceThenRefuses) {
  ScriptedSmtpServer server(std::vector<SmtpScript>{SmtpScript::RefusedGreeting(), SmtpScript::HappyPath()});
  {
    LineClient first(server.Port());
    EXPECT_EQ(first.ReadUntilClosed(), "554 no service here\r\n");
  }
  {
    LineClient second(server.Port());
    EXPECT_EQ(second.ReadLine().value_or("?").substr(0, 4), "220 ");
  }
  // Waits for two sessions, so both scripts are used up before the third connection is tried.
  ASSERT_TRUE(server.WaitForSessionEnd(10s, 2));
  EXPECT_THROW(LineClient third(server.Port()), std::system_error);
  EXPECT_EQ(server.Sessions().size(), 2u);
}

TEST(ScriptedSmtpServer, TakesAHundredMegabyteMessage) {
  ScriptedSmtpServer server(
      SmtpScript::UpToData().Reply("354 go").ReceiveMessage(Keep::kSizesOnly).Reply("250 ok"));
  LineClient client(server.Port(), 60s);
  client.ReadLine();
  for (const char* command : {"EHLO me\r\n", "MAIL FROM:<a@x>\r\n", "RCPT TO:<b@y>\r\n", "DATA\r\n"}) {
    client.Send(command);
    client.ReadLine();
  }
  // 77-byte lines, one in seven stuffed: lines straddle every block boundary.
  std::string block;
  std::uint64_t lines_per_block = 0;
  // A line is 2 + 73 + 2 = 77 bytes, so the loop stops at 13618 lines, or 1048586 bytes.
  while (block.size() < (1u << 20)) {
    block += (lines_per_block % 7 == 0 ? ".." : "ab") + std::string(73, 'x') + "\r\n";
    ++lines_per_block;
  }
  // 100000000 / 1048586 gives 95, and the one added makes 96 blocks, which takes the total past a
  // hundred megabytes.
  const int blocks = 100 * 1000 * 1000 / static_cast<int>(block.size()) + 1;
  for (int i = 0; i < blocks; ++i) ASSERT_TRUE(client.Send(block));
  client.Send(".\r\n");
  EXPECT_EQ(client.ReadLine(), "250 ok");

  // No wait for the session's end is needed: "250 ok" is a step after ReceiveMessage, so the
  // message is recorded by the time the reply is read.
  ASSERT_EQ(server.Messages().size(), 1u);
  const ReceivedMessage message = server.Messages()[0];
  const std::uint64_t stuffed_per_block = (lines_per_block + 6) / 7;
  EXPECT_EQ(message.raw_size, block.size() * blocks);
  EXPECT_EQ(message.lines, lines_per_block * blocks);
  EXPECT_EQ(message.text_size, (block.size() - stuffed_per_block) * blocks);
  EXPECT_TRUE(message.raw.empty());
}

TEST(ScriptedSmtpServer, StopsAtOnceWhateverTheScriptWaitsFor) {
  // A stop that sat out the pause would outlast the test's own time limit.
  {
    // The server is destroyed at the end of this scope with an hour of pause still ahead, so its
    // destructor must break off the step.
    ScriptedSmtpServer server(SmtpScript().Reply("220 hi").Pause(std::chrono::hours(1)).Reply("250 late"));
    LineClient client(server.Port());
    EXPECT_EQ(client.ReadLine(), "220 hi");
  }
  {
    // With no client at all, the destructor has to end the wait for a connection instead.
    ScriptedSmtpServer never_connected(SmtpScript::HappyPath());
  }
}

}  // namespace
}  // namespace tessiva::test
