// The program's console output as a user's terminal or a redirected file
// receives it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <string>

#include "frontend/console.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tessiva::test {
namespace {

std::string LineOf(const std::string& out, int number) {
  std::size_t begin = 0;
  for (int i = 1; i < number; ++i) begin = out.find("\r\n", begin) + 2;
  return out.substr(begin, out.find("\r\n", begin) - begin);
}

TEST(Console, ControlBytesAreShownEscaped) {
  using namespace std::string_literals;
  // A hex escape takes in all the hex digits that follow, so "\x07" needs a literal of its own
  // before the b of "bereit". The last case shows that a backslash itself is not escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"250 ok", "250 ok"},
      {"220 \x1b]0;Titel\x07" "bereit", "220 \\x1b]0;Titel\\x07bereit"},
      {"554 abgelehnt\r250 OK", "554 abgelehnt\\x0d250 OK"},
      {"a\tb", "a\tb"},  // the tab stays
      {"\x7f\x1f \x01\n"s + '\0', "\\x7f\\x1f \\x01\\x0a\\x00"},
      {"Gr\xC3\xBC\xC3\x9F" "e \x80\xff", "Gr\xC3\xBC\xC3\x9F" "e \x80\xff"},  // bytes from 128 up as they are
      {"C:\\x1b", "C:\\x1b"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(frontend::EscapeControlBytes(text), shown);
}

TEST(Console, UmlautsAsUtf8OnAUtf8Terminal) {
  ProgramRun run;
  run.env = {{"LC_ALL", "C.UTF-8"}};
  const ProgramResult r = RunProgram(run);
  ASSERT_EQ(r.exit_code, 0) << r.Summary();
  EXPECT_EQ(LineOf(r.out, 9), "  /TO        Empf\xC3\xA4nger (getrennt durch \";\")");
}

TEST(Console, UmlautsConvertedForALatin1Locale) {
  // A Latin-1 locale of the test's own, built into a temporary folder.
  TempDir dir;
  const std::string locales = (dir / "locales").string();
  const std::string cmd = "mkdir -p '" + locales + "' && localedef -i de_DE -f ISO-8859-1 '" + locales +
                          "/de_DE.ISO-8859-1' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE.ISO-8859-1 here";
  ProgramRun run;
  run.args = {"/RAS"};
  // LOCPATH makes the C library look for the locale in the temporary folder.
  run.env = {{"LOCPATH", locales}, {"LC_ALL", "de_DE.ISO-8859-1"}};
  const ProgramResult r = RunProgram(run);
  ASSERT_EQ(r.exit_code, 0) << r.Summary();
  EXPECT_EQ(LineOf(r.out, 4), "Optionen f\xFCr DF\xDC-Netzwerk:");
  EXPECT_EQ(LineOf(r.out, 5), "  /RASPROFILE   Name des DF\xDC-Netzwerk-Profiles");
}

TEST(Console, AFailedWriteEndsTheRunWithStatusOne) {
  ProgramRun run;
  run.program = "/bin/sh";
  // exec puts the program in the shell's place, so the status is the program's own. Writes to
  // /dev/full fail for want of space, while standard error is not redirected and still carries the
  // message.
  run.args = {"-c", std::string("exec '") + TESSIVA_PROGRAM + "' /? >/dev/full"};
  const ProgramResult r = RunProgram(run);
  EXPECT_EQ(r.exit_code, 1) << r.Summary();
  EXPECT_NE(r.err.find("EInOutError"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tessiva::test
