// The settings files where the system keeps them, and what is told of one
// before it is read.
#include "platform/setting_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tessiva::platform {
namespace {

using test::TempDir;

// Sets or unsets a variable while it lives.
class ScopedVariable {
 public:
  // The old value is read before the new one is set. An unset variable is kept as nullopt, apart
  // from an empty one, so that the destructor can unset it again. The name is kept as a pointer
  // and must outlive the object, as the literals here do.
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    Set(value);
  }
  ~ScopedVariable() { Set(saved_); }
  // A copy would restore the variable a second time, possibly over a value set since.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // The Windows runtime removes a variable that is given an empty value, so unset and empty are
    // the same here.
    _putenv_s(name_, value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
#endif
  }

  const char* name_;
  std::optional<std::string> saved_;
};

#ifndef _WIN32
TEST(SettingPaths, TheSystemsFileThenTheUsersByTheBaseDirectoryRules) {
  using Paths = std::vector<std::string>;
  // The order of the paths counts: the system's file comes first, then at most one user's file.
  // XDG_CONFIG_HOME wins when it is absolute; otherwise .config under HOME is used. Thus "conf"
  // with /home/anna gives /home/anna/.config/tessiva/tessiva.ini.
  const struct {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    Paths paths;
  } cases[] = {
      {"/xdg", "/home/anna", {"/etc/tessiva/tessiva.ini", "/xdg/tessiva/tessiva.ini"}},
      {std::nullopt, "/home/anna", {"/etc/tessiva/tessiva.ini", "/home/anna/.config/tessiva/tessiva.ini"}},
      {"", "/home/anna", {"/etc/tessiva/tessiva.ini", "/home/anna/.config/tessiva/tessiva.ini"}},
      // A relative value is ignored.
      {"conf", "/home/anna", {"/etc/tessiva/tessiva.ini", "/home/anna/.config/tessiva/tessiva.ini"}},
      {"/xdg", std::nullopt, {"/etc/tessiva/tessiva.ini", "/xdg/tessiva/tessiva.ini"}},
      {std::nullopt, std::nullopt, {"/etc/tessiva/tessiva.ini"}},  // no home: no user's file
      {std::nullopt, "", {"/etc/tessiva/tessiva.ini"}},
  };
  for (const auto& c : cases) {
    // Both variables are set in every round, as a value from the tester's own environment would
    // change the result. They are restored at the end of each round.
    ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(SystemSettingsPaths(), c.paths) << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}
#else
TEST(SettingPaths, TheUsersFileInTheRoamingApplicationData) {
  {
    ScopedVariable appdata("APPDATA", "C:\\Users\\anna\\AppData\\Roaming");
    EXPECT_EQ(SystemSettingsPaths(), std::vector<std::string>{"C:\\Users\\anna\\AppData\\Roaming\\Tessiva\\TESSIVA.INI"});
  }
  // Without the variable there is no path at all, not one relative to the working directory.
  ScopedVariable appdata("APPDATA", std::nullopt);
  EXPECT_EQ(SystemSettingsPaths(), std::vector<std::string>{});
}
#endif

TEST(SettingPaths, ReadabilityWithItsReason) {
  TempDir dir;
  const std::string file = dir.WriteFile("tessiva.ini", "HOST=mail\n").string();
  EXPECT_EQ(CheckReadable(file).state, Readability::kReadable);
  EXPECT_EQ(CheckReadable(file).reason, "");

  const ReadabilityCheck missing = CheckReadable((dir / "fehlt.ini").string());
  EXPECT_EQ(missing.state, Readability::kMissing);
  EXPECT_FALSE(missing.reason.empty());
  // A missing directory on the way counts the same as a missing file.
  EXPECT_EQ(CheckReadable((dir / "fehlt" / "tessiva.ini").string()).state, Readability::kMissing);
  EXPECT_EQ(CheckReadable(dir.Path().string()).state, Readability::kNotAFile);
#ifndef _WIN32
  if (::geteuid() != 0) {  // root reads anything
    ::chmod(file.c_str(), 0200);
    // Mode 0200 leaves the owner only the right to write, so the file exists but cannot be read.
    const ReadabilityCheck denied = CheckReadable(file);
    EXPECT_EQ(denied.state, Readability::kUnreadable);
    EXPECT_EQ(denied.reason, "Permission denied");
  }
  // A FIFO nobody writes does not hold the check.
  const std::string fifo = (dir / "fifo").string();
  // A plain open for reading waits on a FIFO until a writer comes, so a check that opened it that
  // way would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(CheckReadable(fifo).state, Readability::kReadable);
#endif
}

#ifndef _WIN32
TEST(SettingPaths, ReadableByOthersByTheGroupAndOtherBits) {
  TempDir dir;
  const std::string file = dir.WriteFile("tessiva.ini", "PASSWORD=geheim\n").string();
  // Only the read bits for group and others count. 0640 sets the group's read bit and gives true;
  // 0620 lets the group write but not read and gives false.
  const struct {
    mode_t mode;
    bool by_others;
  } cases[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true}, {0620, false}, {0644, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    EXPECT_EQ(ReadableByOthers(file), c.by_others) << std::oct << c.mode;
  }
  // A file that does not exist is readable by nobody, and the question about it is not an error.
  EXPECT_FALSE(ReadableByOthers((dir / "fehlt.ini").string()));
}
#endif

}  // namespace
}  // namespace tessiva::platform
