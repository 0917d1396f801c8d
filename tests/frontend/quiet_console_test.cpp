// The console's error lines, quiet mode and line hook, with standard output
// and standard error caught in files of the test's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/console.h"
#include "support/output_capture.h"

namespace tessiva::frontend {
namespace {

using test::OutputCapture;

struct Outputs {
  std::string out;
  std::string err;
};

// Runs `body` with standard output and standard error on two files.
template <typename Body>
Outputs Caught(Body body) {
  OutputCapture out(1);
  OutputCapture err(2);
  body();
  Outputs caught;
  caught.err = err.Take();
  caught.out = out.Take();
  return caught;
}

class QuietConsole : public ::testing::Test {
 protected:
  void TearDown() override {
    DropKeptDialogue();
    SetConsoleLineHook({});
  }
};

TEST_F(QuietConsole, AnErrorLineGoesToBothWhenTheyAreApart) {
  const Outputs caught = Caught([] {
    WriteConsoleLine("> 220 bereit");
    WriteErrorLine("Empfang abgelehnt: 550 \x1b[2J");
  });
  const std::string error = "> Fehler: Empfang abgelehnt: 550 \\x1b[2J\r\n";
  EXPECT_EQ(caught.out, "> 220 bereit\r\n" + error);
  EXPECT_EQ(caught.err, error);  // the error alone, escaped as on standard output
}

TEST_F(QuietConsole, NothingOnStandardOutputUntilTheRunFailsThenTheDialogueAndTheErrors) {
  const Outputs during = Caught([] {
    BeginQuietMode();
    WriteConsoleLine("> EHLO host");
    WriteErrorLine("421 weg");
    WriteConsoleLine("> QUIT");
  });
  EXPECT_TRUE(InQuietMode());
  EXPECT_EQ(during.out, "");
  EXPECT_EQ(during.err, "> Fehler: 421 weg\r\n");  // standard error is told at once

  const Outputs after = Caught([] { ShowKeptDialogue(); });
  EXPECT_FALSE(InQuietMode());
  EXPECT_EQ(after.out, "> EHLO host\r\n> QUIT\r\n> Fehler: 421 weg\r\n");
  EXPECT_EQ(after.err, "");

  // Quiet mode has ended: lines go out as they come again.
  const Outputs later = Caught([] { WriteConsoleLine("> weiter"); });
  EXPECT_EQ(later.out, "> weiter\r\n");
}

TEST_F(QuietConsole, ASentMessageDropsWhatWasKept) {
  const Outputs caught = Caught([] {
    BeginQuietMode();
    WriteConsoleLine("> 250 angenommen");
    DropKeptDialogue();
    ShowKeptDialogue();  // nothing left, and not quiet any more
  });
  EXPECT_EQ(caught.out, "");
  EXPECT_EQ(caught.err, "");
}

TEST_F(QuietConsole, TheHookSeesEveryLineAsTheConsoleShowsItInQuietModeToo) {
  std::vector<std::string> seen;
  SetConsoleLineHook([&seen](std::string_view line) { seen.emplace_back(line); });
  Caught([] {
    WriteConsoleLine("> 220 \x07hallo");
    BeginQuietMode();
    WriteConsoleLine("> AUTH PLAIN ********");
    WriteErrorLine("535 nein");
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"> 220 \\x07hallo", "> AUTH PLAIN ********", "> Fehler: 535 nein"}));
}

TEST(KeptDialogue, KeepsTheNewestWholeLinesWithinTheLimit) {
  KeptDialogue kept(12);
  kept.Add("aaaa\r\n");
  kept.Add("bbb\r\n");
  EXPECT_EQ(kept.Text(), "aaaa\r\nbbb\r\n");
  EXPECT_FALSE(kept.Cut());
  kept.Add("cc\r\n");  // 15 bytes: the oldest line gives way
  EXPECT_EQ(kept.Text(), "bbb\r\ncc\r\n");
  EXPECT_EQ(kept.Size(), 9u);
  EXPECT_TRUE(kept.Cut());
  kept.Add("0123456789abc\r\n");  // alone too long: its end stays
  EXPECT_EQ(kept.Text(), "3456789abc\r\n");
  EXPECT_EQ(kept.Size(), 12u);
  kept.Clear();
  EXPECT_EQ(kept.Text(), "");
  EXPECT_FALSE(kept.Cut());
}

}  // namespace
}  // namespace tessiva::frontend
