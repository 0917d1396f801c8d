/*
 * Runs short shell scripts through RunProgram and compares the exit code, signal and captured
 * output with what each script must produce. Failures to start are expected as exceptions, not as
 * results.
 */
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <system_error>

#include "support/temp_dir.h"

namespace tessiva::test {
namespace {

using namespace std::chrono_literals;

ProgramRun Shell(std::string script) {
  ProgramRun run;
  run.program = "/bin/sh";
  // After -c and the script, "sh" becomes $0, "two words" $1 and "*" $2; the space and the star
  // would show any splitting or globbing on the way.
  run.args = {"-c", std::move(script), "sh", "two words", "*"};
  return run;
}

TEST(RunProgram, PassesArgumentsFolderAndEnvironmentAndCapturesBytes) {
  TempDir folder;
  ProgramRun run = Shell(R"(printf 'out\000%s|%s|%s|' "$1" "$2" "$EXTRA"; pwd; printf err >&2; exit 3)");
  run.working_dir = folder.Path();
  run.env = {{"EXTRA", "x y"}};
  ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.exit_code, 3) << result.Summary();
  // The length is given because the NUL would otherwise end the literal: 4 bytes for "out" and
  // NUL, 10 for "two words|", 2 for "*|", 4 for "x y|".
  EXPECT_EQ(result.out, std::string("out\0two words|*|x y|", 20) + folder.Path().string() + "\n");
  EXPECT_EQ(result.err, "err");
  EXPECT_FALSE(result.timed_out);
}

TEST(RunProgram, StandardInputIsEmptyOrClosed) {
  ProgramRun run = Shell("if [ -e /proc/self/fd/0 ]; then cat; echo open; else echo closed; fi");
  EXPECT_EQ(RunProgram(run).out, "open\n");
  run.close_stdin = true;
  EXPECT_EQ(RunProgram(run).out, "closed\n");
}

TEST(RunProgram, KillsAProgramThatRunsPastItsTimeOut) {
  // The shell's child holds the output open too: the whole group must go.
  ProgramRun run = Shell("echo started; /bin/sleep 30; echo never");
  run.timeout = 300ms;
  ProgramResult result = RunProgram(run);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.out, "started\n");
  EXPECT_TRUE(result.outputs_closed);  // the sleeping child, which held them too, is gone
}

TEST(RunProgram, AProgramThatCannotStartThrows) {
  ProgramRun run;
  run.program = "/nonexistent/program";
  EXPECT_THROW(RunProgram(run), std::system_error);
  // The program itself can start here, so only the missing folder can cause the exception.
  run = Shell("true");
  run.working_dir = "/nonexistent/folder";
  EXPECT_THROW(RunProgram(run), std::system_error);
}

}  // namespace
}  // namespace tessiva::test
