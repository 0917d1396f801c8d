// The running test program's own path and command line, from the system.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"

namespace tessiva::platform {
namespace {

TEST(WindowsProcess, ExecutablePathIsTheModulesFullPath) {
  const std::string path = ExecutablePath();
  ASSERT_GE(path.size(), 3u);
  EXPECT_EQ(path.substr(1, 2), ":\\") << path;
  EXPECT_EQ(ExtractFileName(path), "platform_tests.exe");
  EXPECT_TRUE(FileExists(path));
}

TEST(WindowsProcess, ArgumentsComeFromTheRawCommandLine) {
  // The arguments ctest passes hold no quotes, so the C runtime's argv
  // and the program's own rule agree on them.
  const std::vector<std::string> argv = ::testing::internal::GetArgvs();
  ASSERT_GE(argv.size(), 2u) << "run with at least one argument";
  const std::vector<std::string> expected(argv.begin() + 1, argv.end());
  EXPECT_EQ(CommandLineArguments(0, nullptr), expected);
}

// Through cmd /c: the first line, without CR LF, and never the password
// variable (unset, cmd leaves the reference as it stands).
TEST(WindowsProcess, RunCommandForFirstLineTakesTheFirstLineOnly) {
  SetEnvironmentVariableA(kPasswordVariable, "geheim");
  const CommandFirstLine got = RunCommandForFirstLine("echo %TESSIVA_PASSWORD%& echo zweite");
  SetEnvironmentVariableA(kPasswordVariable, nullptr);
  EXPECT_EQ(got.outcome, CommandOutcome::kDone);
  EXPECT_EQ(got.first_line.View(), "%TESSIVA_PASSWORD%");
}

TEST(WindowsProcess, RunCommandForFirstLineTellsFailureSilenceAndTheLimit) {
  const CommandFirstLine failed = RunCommandForFirstLine("echo ausgabe& exit /b 3");
  EXPECT_EQ(failed.outcome, CommandOutcome::kFailed);
  EXPECT_EQ(failed.exit_status, 3);
  EXPECT_TRUE(failed.first_line.Empty());
  EXPECT_EQ(RunCommandForFirstLine("rem").outcome, CommandOutcome::kNoOutput);
  // A loop without end: a step of 0.
  const CommandFirstLine hung =
      RunCommandForFirstLine("echo halb& for /l %i in (0,0,1) do @rem", std::chrono::milliseconds(500));
  EXPECT_EQ(hung.outcome, CommandOutcome::kTooLong);
  EXPECT_TRUE(hung.first_line.Empty());
}

}  // namespace
}  // namespace tessiva::platform
