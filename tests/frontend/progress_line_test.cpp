// The progress line's texts and pacing, in process, with the clock given by
// the test.
#include "frontend/progress_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::frontend {
namespace {

constexpr std::uint64_t KB = 1024;
constexpr std::uint64_t MB = 1024 * KB;
constexpr std::uint64_t GB = 1024 * MB;

struct BytesCase {
  std::uint64_t bytes;
  std::uint64_t scale;
  const char* text;
};

TEST(ProgressText, BytesInTheUnitOfTheScaleWithADecimalComma) {
  const BytesCase cases[] = {
      {0, 0, "0,0 KB"},
      {1023, 1023, "0,9 KB"},  // cut, never rounded up to the next tenth
      {1024, 1024, "1,0 KB"},
      {999 * KB + 1023, 999 * KB + 1023, "999,9 KB"},
      {1000 * KB, 1000 * KB, "0,9 MB"},  // the unit changes before four digits
      {12 * MB + 3 * MB / 10 + 1, 100 * MB, "12,3 MB"},
      {100 * MB, 100 * MB, "100,0 MB"},
      {512 * KB, 100 * MB, "0,5 MB"},  // the part in the whole's unit
      {0, 100 * MB, "0,0 MB"},
      {1000 * MB, 1000 * MB, "0,9 GB"},
      {2 * GB + GB / 2, 3 * GB, "2,5 GB"},
      {5 * 1024 * GB, 5 * 1024 * GB, "5.120,0 GB"},  // thousands set apart by a point
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
       "17.179.869.183,9 GB"},
  };
  for (const BytesCase& c : cases) {
    EXPECT_EQ(FormatBytes(c.bytes, c.scale), c.text) << c.bytes << " of " << c.scale;
  }
  EXPECT_EQ(FormatRate(4 * MB + MB / 2), "4,5 MB/s");
  EXPECT_EQ(FormatRate(0), "0,0 KB/s");
  EXPECT_EQ(FormatRate(312 * KB), "312,0 KB/s");
}

TEST(ProgressText, TimeLeftInMinutesAndSecondsOrHours) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "noch 0:00"},      {21, "noch 0:21"},       {60, "noch 1:00"},          {3599, "noch 59:59"},
      {3600, "noch 1:00:00"}, {3723, "noch 1:02:03"}, {100 * 3600 + 5, "noch 100:00:05"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatTimeLeft(seconds), text) << seconds;
}

struct TextCase {
  std::uint64_t sent;
  std::uint64_t total;
  std::optional<std::uint64_t> rate;
  const char* text;
};

TEST(ProgressText, PercentAmountsRateAndTimeLeft) {
  const TextCase cases[] = {
      // 87,7 MB left at 4,5 MB/s: 19,5 s, shown as the 20 still begun.
      {12 * MB + 3 * MB / 10 + 1, 100 * MB, 4 * MB + MB / 2, "Gesendet 12 % (12,3 MB von 100,0 MB), 4,5 MB/s, noch 0:20"},
      {12 * MB + 3 * MB / 10 + 1, 100 * MB, std::nullopt, "Gesendet 12 % (12,3 MB von 100,0 MB)"},
      // Stalled: no time can be told.
      {50 * KB, 100 * KB, 0, "Gesendet 50 % (50,0 KB von 100,0 KB), 0,0 KB/s"},
      // 100 % only for the whole.
      {100 * MB - 1, 100 * MB, 10 * MB, "Gesendet 99 % (99,9 MB von 100,0 MB), 10,0 MB/s, noch 0:01"},
      {100 * MB, 100 * MB, 10 * MB, "Gesendet 100 % (100,0 MB von 100,0 MB), 10,0 MB/s, noch 0:00"},
      {200 * MB, 100 * MB, 10 * MB, "Gesendet 100 % (100,0 MB von 100,0 MB), 10,0 MB/s, noch 0:00"},
      {std::numeric_limits<std::uint64_t>::max() / 2, std::numeric_limits<std::uint64_t>::max(), std::nullopt,
       "Gesendet 50 % (8.589.934.591,9 GB von 17.179.869.183,9 GB)"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(ProgressText(c.sent, c.total, c.rate), c.text) << c.sent;
}

// What a terminal shows of the frames written so far: each frame begins
// with a carriage return and covers the one before it.
struct Screen {
  std::string line;
  void Write(const std::string& bytes) {
    std::size_t column = 0;
    for (const char c : bytes) {
      if (c == '\r') {
        column = 0;
        continue;
      }
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  std::string Shown() const { return line.substr(0, line.find_last_not_of(' ') + 1); }
};

struct Step {
  std::uint32_t ms;  // since the start
  std::uint64_t sent;
  const char* shown;  // the line after the step; nullptr: nothing written
};

void RunSteps(ProgressLine& line, std::uint32_t start, const std::vector<Step>& steps) {
  Screen screen;
  for (const Step& step : steps) {
    const std::string frame = line.Update(step.sent, start + step.ms);
    if (step.shown == nullptr) {
      EXPECT_EQ(frame, "") << "at " << step.ms << " ms";
      continue;
    }
    ASSERT_FALSE(frame.empty()) << "at " << step.ms << " ms";
    EXPECT_EQ(frame[0], '\r');
    EXPECT_EQ(frame.find_first_of("\n\x1b"), std::string::npos);
    screen.Write(frame);
    EXPECT_EQ(screen.Shown(), step.shown) << "at " << step.ms << " ms";
    EXPECT_TRUE(line.Shown());
  }
}

TEST(ProgressLine, AfterHalfASecondAtMostTenFramesASecondAndTheWholeAtOnce) {
  // 10 MB/s, evenly.
  auto at = [](std::uint32_t ms) { return 10 * MB * ms / 1000; };
  for (const std::uint32_t start : {0u, 0xFFFFFF00u}) {  // the clock wraps 256 ms in
    SCOPED_TRACE(start);
    ProgressLine line(100 * MB, start);
    RunSteps(line, start,
             {
                 {0, 0, nullptr},
                 {499, at(499), nullptr},
                 {500, at(500), "Gesendet 5 % (5,0 MB von 100,0 MB), 10,0 MB/s, noch 0:10"},
                 {550, at(550), nullptr},
                 {599, at(599), nullptr},
                 {600, at(600), "Gesendet 6 % (6,0 MB von 100,0 MB), 10,0 MB/s, noch 0:10"},
                 {1700, at(1700), "Gesendet 17 % (17,0 MB von 100,0 MB), 10,0 MB/s, noch 0:09"},
                 // The rest arrives at once: 100 MB in 1,75 s since the start.
                 {1750, 100 * MB, "Gesendet 100 % (100,0 MB von 100,0 MB), 57,1 MB/s, noch 0:00"},
                 {1760, 100 * MB, nullptr},
             });
  }
}

TEST(ProgressLine, ATransferShorterThanHalfASecondShowsNothing) {
  ProgressLine line(10 * MB, 1000);
  RunSteps(line, 1000, {{100, 5 * MB, nullptr}, {499, 10 * MB, nullptr}});
  EXPECT_FALSE(line.Shown());
  EXPECT_EQ(line.Erase(), "");
}

TEST(ProgressLine, NothingWithoutATotal) {
  ProgressLine line(0, 0);
  RunSteps(line, 0, {{600, 0, nullptr}, {2000, 100, nullptr}});
  EXPECT_EQ(line.Erase(), "");
}

TEST(ProgressLine, TheCountNeverGoesBackNorBeyondTheTotal) {
  ProgressLine line(100 * KB, 0);
  RunSteps(line, 0,
           {
               {500, 50 * KB, "Gesendet 50 % (50,0 KB von 100,0 KB), 100,0 KB/s, noch 0:01"},
               {1000, 40 * KB, "Gesendet 50 % (50,0 KB von 100,0 KB), 50,0 KB/s, noch 0:01"},
               {1100, 500 * KB, "Gesendet 100 % (100,0 KB von 100,0 KB), 90,9 KB/s, noch 0:00"},
           });
}

TEST(ProgressLine, BlanksCoverWhatALongerFrameLeftAndEraseClearsTheLine) {
  ProgressLine line(100 * KB, 0);
  const std::string first = line.Update(50 * KB, 500);
  ASSERT_EQ(first, "\rGesendet 50 % (50,0 KB von 100,0 KB), 100,0 KB/s, noch 0:01");
  // Stalled: the rate drops to two digits, and a blank covers the third.
  const std::string second_text = "Gesendet 50 % (50,0 KB von 100,0 KB), 83,3 KB/s, noch 0:01";
  EXPECT_EQ(line.Update(50 * KB, 600), "\r" + second_text + " ");
  EXPECT_EQ(line.Erase(), "\r" + std::string(second_text.size(), ' ') + "\r");
  EXPECT_FALSE(line.Shown());
  EXPECT_EQ(line.Erase(), "");
  // Drawn again with the next frame due, whole.
  EXPECT_EQ(line.Update(50 * KB, 650), "");
  const std::string again = line.Update(50 * KB, 700);
  EXPECT_EQ(again, "\rGesendet 50 % (50,0 KB von 100,0 KB), 71,4 KB/s, noch 0:01");
}

TEST(ProgressLine, TheRateFollowsTheLastSecondsOfTheLink) {
  ProgressLine line(1 * GB, 0);
  std::uint64_t sent = 0;
  std::string frame;
  // 1,25 MB/s for ten seconds, then four times that for five: a frame
  // every 100 ms.
  for (std::uint32_t ms = 100; ms <= 15000; ms += 100) {
    sent += ms <= 10000 ? MB / 8 : 4 * MB / 8;
    if (std::string f = line.Update(sent, ms); !f.empty()) frame = f;
    if (ms == 10000) {
      EXPECT_NE(frame.find(", 1,2 MB/s, "), std::string::npos) << frame;
    }
  }
  EXPECT_NE(frame.find(", 5,0 MB/s, "), std::string::npos) << frame;
}

TEST(ProgressLine, AFrameStaysShortOfTheTerminalsWidth) {
  ProgressLine narrow(100 * MB, 0, 20);
  EXPECT_EQ(narrow.Update(5 * MB, 500), "\rGesendet 5 % (5,0 M");
  ProgressLine one_column(100 * MB, 0, 1);
  EXPECT_EQ(one_column.Update(5 * MB, 500), "");
  EXPECT_FALSE(one_column.Shown());
}

}  // namespace
}  // namespace tessiva::frontend
