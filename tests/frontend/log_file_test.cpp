// The log file: its time stamps, its framing, and the console's lines in it.
#include "frontend/log_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "frontend/console.h"
#include "platform/exception.h"
#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tessiva::frontend {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// The log file ends its lines as the platform's files do, whereas the console lines expected below
// end in CR LF. The expected file contents are built with this constant for that reason.
const std::string kEnd(platform::kFileLineEnd);

// The offset is in minutes and positive east of Greenwich: 60 is +01:00, -300 is -05:00. The local
// time is taken as given, so the offset is shown beside it and not added to it.
platform::TimeStamp Stamp(int year, int month, int day, int hour, int minute, int second, int ms, int offset) {
  platform::TimeStamp stamp;
  stamp.local = {.year = year, .month = month, .day = day, .hour = hour, .minute = minute, .second = second};
  stamp.millisecond = ms;
  stamp.utc_offset_minutes = offset;
  return stamp;
}

TEST(LogFile, TimeStampsInIso8601WithMillisecondsAndOffset) {
  // The cases cover zero padding (7 ms is .007, 70 ms is .070) and offsets that are not whole
  // hours. For -210 the sign has to be split off before dividing: 210 is 3 hours and 30 minutes,
  // hence -03:30, while rounding -210 / 60 down would give -04:30.
  const struct {
    platform::TimeStamp stamp;
    const char* text;
  } cases[] = {
      {Stamp(2027, 1, 5, 6, 12, 3, 456, 60), "2027-01-05T06:12:03.456+01:00"},
      {Stamp(2027, 7, 1, 0, 0, 0, 0, 120), "2027-07-01T00:00:00.000+02:00"},  // daylight time
      {Stamp(2026, 12, 31, 23, 59, 59, 999, 0), "2026-12-31T23:59:59.999+00:00"},
      {Stamp(2027, 3, 9, 8, 5, 7, 7, -300), "2027-03-09T08:05:07.007-05:00"},
      {Stamp(2027, 3, 9, 8, 5, 7, 70, -210), "2027-03-09T08:05:07.070-03:30"},  // Newfoundland
      {Stamp(2027, 3, 9, 8, 5, 7, 0, 345), "2027-03-09T08:05:07.000+05:45"},    // Nepal
      {Stamp(2027, 3, 9, 8, 5, 7, 0, 840), "2027-03-09T08:05:07.000+14:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogTimeStamp(c.stamp), c.text);
}

TEST(LogFile, TheFramingTellsTheRunAndItsEnd) {
  EXPECT_EQ(LogStartText({.version = "1.2.3", .process_id = 4711, .server = "mail.example.org:587",
                          .sender = "ich@example.org", .recipients = 2}),
            "Start: Tessiva 1.2.3, Prozess 4711, Server mail.example.org:587, Absender ich@example.org, "
            "2 Empfänger");
  // The duration is given in seconds with a decimal comma and three places, and is not broken into
  // minutes: 61234 ms reads 61,234 s.
  EXPECT_EQ(LogEndText({.sent = true, .exit_status = 0, .message_id = "<a.b@example.org>", .server_id = "4XyZ",
                        .size = 123456, .duration = std::chrono::milliseconds(61'234)}),
            "Ende: gesendet, Status 0, Message-ID <a.b@example.org>, Server-ID 4XyZ, 123456 Bytes, Dauer 61,234 s");
  // A run that ended before there was a message or a server.
  LogEnd early;
  // What is left at its default reads as not sent, and the two ids and the size each show a "-" in
  // their place. The 5 ms test the padding after the comma: 0,005.
  early.exit_status = 66;
  early.duration = std::chrono::milliseconds(5);
  EXPECT_EQ(LogEndText(early),
            "Ende: nicht gesendet, Status 66, Message-ID -, Server-ID -, - Bytes, Dauer 0,005 s");
}

TEST(LogFile, EachLineWithItsStampAppendedToWhatWasThere) {
  TempDir dir;
  const std::string path = dir.WriteFile("tessiva.log", "vorher" + kEnd).string();
  {
    // The clock moves on by 1 ms per call, so the stamps .000, .001 and .002 below also prove that
    // it is asked exactly once for a line. The counter is declared before the log because the
    // clock refers to it and the log is destroyed first.
    int tick = 0;
    LogFile log(path, [&tick] { return Stamp(2027, 1, 5, 6, 12, 3, tick++, 60); });
    log.Start({.version = "1.2.3", .process_id = 7, .server = "127.0.0.1", .sender = "ich@example.org",
               .recipients = 1});
    log.Line("> 220 \x1b[31mbereit");  // escaped as the console escapes it
    LogEnd end;
    end.sent = true;
    log.End(end);
    EXPECT_EQ(log.Failure(), "");
  }
  // Read after the block has closed the log. The old line has to be there still, in front and
  // without a stamp.
  EXPECT_EQ(ReadFileBytes(path),
            "vorher" + kEnd +
            "2027-01-05T06:12:03.000+01:00 Start: Tessiva 1.2.3, Prozess 7, Server 127.0.0.1, Absender "
            "ich@example.org, 1 Empfänger" + kEnd +
            "2027-01-05T06:12:03.001+01:00 > 220 \\x1b[31mbereit" + kEnd +
            "2027-01-05T06:12:03.002+01:00 Ende: gesendet, Status 0, Message-ID -, Server-ID -, - Bytes, "
            "Dauer 0,000 s" + kEnd);
}

TEST(LogFile, FollowsTheConsoleWhileItIsOpenInQuietModeToo) {
  TempDir dir;
  const std::string path = (dir / "tessiva.log").string();
  {
    test::OutputCapture out(1);
    test::OutputCapture err(2);
    // Declared after the two captures, so it is destroyed before them: the log is closed while the
    // output is still being caught.
    LogFile log(path, [] { return Stamp(2027, 1, 5, 6, 12, 3, 456, 60); });
    log.FollowConsole();
    WriteConsoleLine("> AUTH PLAIN ********");
    BeginQuietMode();
    // Given without a prefix; the "> Fehler: " in the expected log line is added on the way. Quiet
    // mode has begun by now, and the line must reach the log all the same.
    WriteErrorLine("535 nein");
    DropKeptDialogue();
  }
  {
    test::OutputCapture out(1);
    // A hook left behind would call on a log that no longer exists, or add a third line to the
    // file, which the comparison below would show.
    WriteConsoleLine("");  // the log is closed: no hook is left behind
  }
  EXPECT_EQ(ReadFileBytes(path), "2027-01-05T06:12:03.456+01:00 > AUTH PLAIN ********" + kEnd +
                                     "2027-01-05T06:12:03.456+01:00 > Fehler: 535 nein" + kEnd);
}

TEST(LogFile, ALogThatCannotBeOpenedIsAnInOutErrorWithItsReason) {
  TempDir dir;
  // The folder "fehlt" is not created, so the file cannot be opened for writing.
  const std::string path = (dir / "fehlt" / "tessiva.log").string();
  try {
    LogFile log(path);
    FAIL() << "opened";
  } catch (const platform::InOutError& e) {
    const std::string text = LogOpenProblem(path, e.what());
    EXPECT_TRUE(text.starts_with("Protokolldatei " + path + " kann nicht geöffnet werden: ")) << text;
    // The first and the last place of the path differ only if it occurs at least twice. One place
    // is at 15, right after "Protokolldatei ", as the line above has checked; the other must come
    // from the reason.
    EXPECT_NE(text.find(path), text.rfind(path)) << "the reason names the file too: " << text;
  }
}

// A run framed as the send job frames it, standard output and error caught.
struct FramedRun {
  std::string out;
  std::string err;
  std::string log;
};

// Goes through one run in the send job's order: begin the frame, one line of dialogue, an error
// line if the run is to fail, end the frame, then one more line. The log is read after the inner
// block, when the frame is gone.
FramedRun RunFramed(bool quiet, bool sent) {
  TempDir dir;
  const std::string path = (dir / "tessiva.log").string();
  FramedRun run;
  {
    test::OutputCapture out(1);
    test::OutputCapture err(2);
    RunFrame frame;
    LogStart start;
    start.version = "1.2.3";
    start.process_id = 7;
    start.server = "127.0.0.1";
    start.sender = "ich@example.org";
    start.recipients = 1;
    // An empty optional means that the frame has begun; otherwise it would hold the text of the
    // problem.
    EXPECT_EQ(frame.Begin(quiet, path, start, [] { return Stamp(2027, 1, 5, 6, 12, 3, 456, 60); }), std::nullopt);
    WriteConsoleLine("> MAIL FROM:<ich@example.org>");
    if (!sent) WriteErrorLine("421 weg");
    LogEnd end;
    end.sent = sent;
    end.exit_status = sent ? 0 : 75;
    frame.End(end);
    WriteConsoleLine("> danach");  // the log has ended
    // Both texts must be taken inside the block, since the captures end with it.
    run.err = err.Take();
    run.out = out.Take();
  }
  run.log = ReadFileBytes(path);
  return run;
}

TEST(RunFrame, AQuietRunThatFailedShowsItsDialogueAfterAllAndLogsEveryLine) {
  const FramedRun run = RunFramed(/*quiet=*/true, /*sent=*/false);
  // The kept dialogue comes out on standard output in its order, with the error line in its place,
  // so that line appears there as well as on standard error.
  EXPECT_EQ(run.out, "> MAIL FROM:<ich@example.org>\r\n> Fehler: 421 weg\r\n> danach\r\n");
  EXPECT_EQ(run.err, "> Fehler: 421 weg\r\n");
  const std::string stamp = "2027-01-05T06:12:03.456+01:00 ";
  // The comparison stops after "Dauer ", so the duration itself is left unchecked. The clock given
  // is fixed, which is why all four lines carry the same stamp.
  EXPECT_TRUE(run.log.starts_with(stamp + "Start: Tessiva 1.2.3, Prozess 7, Server 127.0.0.1, Absender "
                                           "ich@example.org, 1 Empfänger" + kEnd +
                                  stamp + "> MAIL FROM:<ich@example.org>" + kEnd +
                                  stamp + "> Fehler: 421 weg" + kEnd +
                                  stamp + "Ende: nicht gesendet, Status 75, Message-ID -, Server-ID -, - Bytes, Dauer "))
      << run.log;
  EXPECT_EQ(run.log.find("danach"), std::string::npos);
}

TEST(RunFrame, AQuietRunThatSentShowsNothing) {
  const FramedRun run = RunFramed(/*quiet=*/true, /*sent=*/true);
  // The dialogue line is held back for good, while the line written after End shows again: ending
  // the frame ends quiet mode too.
  EXPECT_EQ(run.out, "> danach\r\n");
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.log.find("Ende: gesendet, Status 0"), std::string::npos) << run.log;
}

TEST(RunFrame, ALogThatCannotBeOpenedBeginsNothing) {
  TempDir dir;
  const std::string path = (dir / "fehlt" / "tessiva.log").string();
  test::OutputCapture out(1);
  RunFrame frame;
  // Quiet mode is asked for, yet it must not begin when the log cannot be opened, or the lines
  // that follow would be held back.
  const std::optional<std::string> problem = frame.Begin(true, path, LogStart{});
  WriteConsoleLine("> sichtbar");
  // Ending a frame that did not begin is allowed and prints nothing: the output below holds just
  // the one line written before it.
  frame.End(LogEnd{});
  ASSERT_TRUE(problem.has_value());
  EXPECT_TRUE(problem->starts_with("Protokolldatei " + path + " kann nicht geöffnet werden: ")) << *problem;
  EXPECT_FALSE(InQuietMode());
  EXPECT_EQ(out.Take(), "> sichtbar\r\n");
}

}  // namespace
}  // namespace tessiva::frontend
