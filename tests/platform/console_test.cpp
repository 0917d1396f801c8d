// Standard error as the platform sees it, redirected by the test. On a
// terminal it is tested from Python under a pseudo-terminal
// (tests/frontend/pty).
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/output_capture.h"
#include "support/temp_dir.h"

namespace tessiva::platform {
namespace {

using test::OutputCapture;

TEST(PlatformConsole, StandardErrorOnAFileIsNoTerminalAndTakesTheBytesAsGiven) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  OutputCapture redirect(2, file);
  const bool terminal = StderrIsTerminal();
  const std::size_t columns = StderrColumns();
  // Carriage returns and line feeds as they are, no line end added.
  const std::string bytes = "\rGesendet 5 %\r  \r\nweiter\n\x01\xFC";
  const bool written = WriteStderr(bytes);
  const std::string received = redirect.Take();
  EXPECT_FALSE(terminal);
  EXPECT_EQ(columns, 0u);
  EXPECT_TRUE(written);
  EXPECT_EQ(received, bytes);
}

TEST(PlatformConsole, StandardOutputAndErrorAreTheSameOnOneFileAloneNotOnTwo) {
  test::TempDir dir;
  const std::string one = dir.WriteFile("eins.txt", "").string();
  const std::string two = dir.WriteFile("zwei.txt", "").string();
  bool apart = true;
  bool together = false;
  {
    OutputCapture out(1, std::fopen(one.c_str(), "wb"));
    OutputCapture err(2, std::fopen(two.c_str(), "wb"));
    apart = StdoutAndStderrAreTheSame();
  }
  {
    // Opened twice, as a shell's "1>f 2>f" has it, not duplicated.
    OutputCapture out(1, std::fopen(one.c_str(), "wb"));
    OutputCapture err(2, std::fopen(one.c_str(), "wb"));
    together = StdoutAndStderrAreTheSame();
  }
  EXPECT_FALSE(apart);
  EXPECT_TRUE(together);
}

#ifndef _WIN32
TEST(PlatformConsole, AStandardErrorThatCannotBeWrittenIsAFalseWrite) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  OutputCapture redirect(2, full);
  const bool written = WriteStderr("\rGesendet 5 %");
  redirect.Take();
  EXPECT_FALSE(written);
}
#endif

}  // namespace
}  // namespace tessiva::platform
