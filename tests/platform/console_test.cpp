// Standard error as the platform sees it, redirected by the test. On a
// terminal it is tested from Python under a pseudo-terminal
// (tests/frontend/pty).
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/output_capture.h"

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
