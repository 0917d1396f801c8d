// The running test program's own path and command line, from the system.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace tessiva::platform
