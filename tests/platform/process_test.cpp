#include "platform/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/environment.h"
#endif

namespace tessiva::platform {
namespace {

#ifndef _WIN32
// What a child started through the seam sees of the environment.
std::string ChildsEnvironment() {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int error = 0;
  const pid_t pid = StartChild("env", {}, fds[1], error);
  close(fds[1]);
  EXPECT_NE(pid, 0) << error;
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return "\n" + out;
}

// The password variable never reaches a child, whether the program read
// it or not; everything else does.
TEST(StartChild, PassesTheEnvironmentLessThePasswordVariable) {
  setenv(kPasswordVariable, "geheim", 1);
  setenv("TESSIVA_PROCESS_TEST", "bleibt", 1);
  const std::string seen = ChildsEnvironment();
  EXPECT_NE(seen.find("\nTESSIVA_PROCESS_TEST=bleibt\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(kPasswordVariable), std::string::npos) << seen;
  EXPECT_EQ(seen.find("geheim"), std::string::npos) << seen;
  for (const std::string& entry : ChildEnvironment()) EXPECT_FALSE(entry.starts_with(kPasswordVariable)) << entry;
  // Still this process's own until it is read and removed.
  EXPECT_NE(std::getenv(kPasswordVariable), nullptr);
  unsetenv(kPasswordVariable);
  unsetenv("TESSIVA_PROCESS_TEST");
}

// The command sees the environment less the password variable, and only
// its first line is taken.
TEST(RunCommandForFirstLine, TheFirstLineWithoutThePasswordVariable) {
  setenv(kPasswordVariable, "geheim", 1);
  const CommandFirstLine got = RunCommandForFirstLine("echo \"${TESSIVA_PASSWORD-ohne}\"; echo zweite");
  unsetenv(kPasswordVariable);
  EXPECT_EQ(got.outcome, CommandOutcome::kDone);
  EXPECT_EQ(got.first_line.View(), "ohne");
}

// At the limit the shell and what it started are ended together.
TEST(RunCommandForFirstLine, AtTheLimitTheWholeGroupIsEnded) {
  char name[] = "/tmp/tessiva-process-test-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const CommandFirstLine got = RunCommandForFirstLine(
      std::string("sleep 60 & echo $! > ") + name + "; echo halb; wait", std::chrono::milliseconds(500));
  EXPECT_EQ(got.outcome, CommandOutcome::kTooLong);
  EXPECT_TRUE(got.first_line.Empty());
  FILE* file = std::fopen(name, "r");
  ASSERT_NE(file, nullptr);
  int grandchild = 0;
  ASSERT_EQ(std::fscanf(file, "%d", &grandchild), 1);
  std::fclose(file);
  std::remove(name);
  // Gone, or a zombie its new parent has yet to reap.
  for (;;) {
    if (kill(grandchild, 0) != 0) break;
    std::string stat;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r")) {
      char line[512] = {};
      if (std::fgets(line, sizeof line, f) != nullptr) stat = line;
      std::fclose(f);
    }
    const std::size_t close_paren = stat.rfind(')');
    if (close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] == 'Z') break;
    usleep(10000);
  }
}

TEST(StartChild, AProgramThatIsNotThereIsTold) {
  int error = 0;
  EXPECT_EQ(StartChild("tessiva-no-such-program", {}, -1, error), 0);
  EXPECT_EQ(error, ENOENT);
}
#endif

}  // namespace
}  // namespace tessiva::platform
