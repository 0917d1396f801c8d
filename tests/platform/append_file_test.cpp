// Appending to one file from several processes at once: the same test
// program started twice, each child writing thousands of lines.
#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/exception.h"
#include "platform/process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <sys/stat.h>
#endif

namespace tessiva::platform {
namespace {

using test::ReadFileBytes;
using test::TempDir;

constexpr int kLines = 5000;
// Longer than a pipe's atomic write, shorter than a page.
const std::string kPadding(700, '.');

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Waits for a file another process makes; false past a minute.
bool AwaitFile(const std::filesystem::path& path) {
  for (int i = 0; i < 60'000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The child's part: started by the test below with the log's folder and a
// tag; skipped when run as a test of its own.
TEST(AppendFileChild, AppendsItsLinesWhenStartedByTheTest) {
  const std::string folder = Variable("TESSIVA_APPEND_FOLDER");
  const std::string tag = Variable("TESSIVA_APPEND_TAG");
  if (folder.empty() || tag.empty()) GTEST_SKIP() << "started by AppendFile.TwoProcessesNeverTearALine";
  const std::filesystem::path dir(folder);
  AppendFile file((dir / "shared.log").string());
  std::ofstream(dir / ("ready-" + tag)).close();
  ASSERT_TRUE(AwaitFile(dir / "go"));
  for (int i = 0; i < kLines; ++i) file.Append(tag + " " + std::to_string(i) + " " + kPadding + "\n");
}

#ifdef _WIN32
// The Windows test programs start no children through the fixtures: the
// runtime's spawn, the tag and folder handed down in the environment.
class Children {
 public:
  explicit Children(const TempDir& dir) {
    const std::string program = ExecutablePath();
    _putenv_s("TESSIVA_APPEND_FOLDER", dir.Path().string().c_str());
    for (const char* tag : {"a", "b"}) {
      _putenv_s("TESSIVA_APPEND_TAG", tag);
      handles_.push_back(_spawnl(_P_NOWAIT, program.c_str(), program.c_str(), "--gtest_filter=AppendFileChild.*",
                                 nullptr));
    }
    _putenv_s("TESSIVA_APPEND_TAG", "");
    _putenv_s("TESSIVA_APPEND_FOLDER", "");
  }
  // Each child's exit status; -1 for one that did not start.
  std::vector<int> Wait() {
    std::vector<int> statuses;
    for (const intptr_t handle : handles_) {
      int status = -1;
      if (handle == -1 || _cwait(&status, handle, 0) == -1) status = -1;
      statuses.push_back(status);
    }
    return statuses;
  }

 private:
  std::vector<intptr_t> handles_;
};
#else
class Children {
 public:
  explicit Children(const TempDir& dir) {
    const char* tags[2] = {"a", "b"};
    for (std::size_t index = 0; index < 2; ++index) {
      threads_.emplace_back([this, &dir, tag = tags[index], index] {
        test::ProgramRun run;
        run.program = ExecutablePath();
        run.args = {"--gtest_filter=AppendFileChild.*"};
        run.env = {{"TESSIVA_APPEND_FOLDER", dir.Path().string()}, {"TESSIVA_APPEND_TAG", tag}};
        run.timeout = std::chrono::milliseconds(120'000);
        results_[index] = test::RunProgram(run);
      });
    }
  }
  ~Children() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  std::vector<int> Wait() {
    std::vector<int> statuses;
    for (std::thread& thread : threads_) thread.join();
    for (const test::ProgramResult& result : results_) {
      if (result.exit_code != 0) ADD_FAILURE() << result.Summary();
      statuses.push_back(result.exit_code);
    }
    return statuses;
  }

 private:
  test::ProgramResult results_[2];
  std::vector<std::thread> threads_;
};
#endif

TEST(AppendFile, TwoProcessesNeverTearALine) {
  TempDir dir;
  Children children(dir);
  // Both write at once: they start when both are ready.
  const bool ready = AwaitFile(dir / "ready-a") && AwaitFile(dir / "ready-b");
  dir.WriteFile("go", "");
  EXPECT_EQ(children.Wait(), (std::vector<int>{0, 0}));
  ASSERT_TRUE(ready);

  const std::string text = ReadFileBytes(dir / "shared.log");
  std::map<std::string, int> next = {{"a", 0}, {"b", 0}};
  std::size_t begin = 0;
  int lines = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    ASSERT_NE(end, std::string::npos) << "a line without its end";
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    ++lines;
    // Each line whole, and each child's lines in its own order.
    const std::string tag = line.substr(0, 1);
    ASSERT_TRUE(next.contains(tag)) << "line " << lines << ": " << line.substr(0, 40);
    const std::string expected = tag + " " + std::to_string(next[tag]++) + " " + kPadding;
    ASSERT_EQ(line, expected) << "line " << lines;
  }
  EXPECT_EQ(lines, 2 * kLines);
  EXPECT_EQ(next["a"], kLines);
  EXPECT_EQ(next["b"], kLines);
}

TEST(AppendFile, AppendsToWhatIsThereAndRaisesWithTheNameWhenItCannotOpen) {
  TempDir dir;
  const std::filesystem::path path = dir.WriteFile("log.txt", "eins\n");
  {
    AppendFile file(path.string());
    file.Append("zwei\n");
  }
  AppendFile again(path.string());
  again.Append("drei\n");
  EXPECT_EQ(ReadFileBytes(path), "eins\nzwei\ndrei\n");

  const std::string missing = (dir / "fehlt" / "log.txt").string();
  try {
    AppendFile file(missing);
    FAIL() << "opened";
  } catch (const InOutError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file '" + missing + "'"), std::string::npos) << e.what();
  }
  EXPECT_THROW(AppendFile(dir.Path().string()), InOutError);  // a folder
}

#ifndef _WIN32
TEST(AppendFile, ANewFileIsForItsOwnerAloneAnOldOneKeepsItsMode) {
  TempDir dir;
  const mode_t saved = ::umask(0);  // nothing taken away: the mode is the program's own
  const std::string fresh = (dir / "neu.log").string();
  { AppendFile file(fresh); }
  const std::filesystem::path old = dir.WriteFile("alt.log", "");
  ::chmod(old.c_str(), 0640);
  { AppendFile file(old.string()); }
  ::umask(saved);
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(old.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}
#endif

}  // namespace
}  // namespace tessiva::platform
