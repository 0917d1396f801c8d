/*
 * Checks how a command line is parted from the program name at its front. TextAfterProgramName
 * returns the rest unchanged, with the blank or tab that ended the name still in front, and
 * SplitCommandLineText then makes the arguments from it. A quoted name without a closing quote
 * takes up the whole line and leaves nothing.
 */
#include "platform/command_line_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessiva::platform {
namespace {

TEST(TextAfterProgramName, NameEndsAtItsClosingQuoteOrTheFirstBlank) {
  struct Case {
    const char* line;
    const char* rest;
  };
  const Case cases[] = {
      {"", ""},
      {"tessiva.exe", ""},
      {"tessiva.exe /TO=a", " /TO=a"},
      {"tessiva.exe\t/TO=a", "\t/TO=a"},
      {"\"C:\\Program Files\\tessiva.exe\" /TO=a", " /TO=a"},
      {"\"C:\\a b\\tessiva.exe\"/TO=a", "/TO=a"},  // the quote ends the name
      {"\"C:\\unterminated /TO=a", ""},
      {"C:\\tools\\tessiva.exe\"x y\" /TO=a", " y\" /TO=a"},  // a quote inside an unquoted name is its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(TextAfterProgramName(c.line), c.rest);
  }
}

// The rest begins with a blank, which makes no argument of its own. The quotes keep "Hi there!" in
// one argument, and the empty pair "" gives none.
TEST(TextAfterProgramName, AWholeCommandLineGivesTheArgumentsAlone) {
  const std::string line = "\"C:\\Program Files\\Tessiva\\tessiva.exe\" \"/SUBJECT=Hi there!\" /TO=a;b \"\" x";
  EXPECT_EQ(SplitCommandLineText(TextAfterProgramName(line)),
            (std::vector<std::string>{"/SUBJECT=Hi there!", "/TO=a;b", "x"}));
}

}  // namespace
}  // namespace tessiva::platform
