// /SAVEAS end to end, build/tessiva run as a child: what the name stands
// for (a file, a link, a device, a FIFO, a folder) and an interrupt while
// the message is being written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/job_lines.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tessiva::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const Lines kMessage = {"/TO=a@example.com", "/REPLYTO=me@example.com", "/SUBJECT=Prüfung"};

// A short shell command, its status alone.
int Shell(const std::string& command) {
  ProgramRun run;
  run.program = "/bin/sh";
  run.args = {"-c", command};
  return RunProgram(run).exit_code;
}

// The shell runs the program with these arguments after `script`'s own
// ("$0" "$@" runs it).
ProgramResult RunScript(const TempDir& dir, const std::string& script, Lines args,
                        std::map<std::string, std::string> env = {}) {
  ProgramRun run;
  run.program = "/bin/sh";
  run.working_dir = dir.Path();
  run.args = {"-c", script, TESSIVA_PROGRAM};
  run.args.insert(run.args.end(), args.begin(), args.end());
  env.emplace("LC_ALL", "C.UTF-8");
  run.env = std::move(env);
  return RunProgram(run);
}

Lines NamesIn(const fs::path& dir) {
  Lines names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Lines With(Lines args, const std::string& more) {
  args.push_back(more);
  return args;
}

struct stat LinkStat(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(SaveAs, DevicesAndPipesAreWrittenIntoAndStayWhatTheyAre) {
  // Device nodes of its own, in a private mount namespace: the machine's
  // /dev is never written to, only looked at before and after.
  if (Shell("exec unshare -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  const struct stat null_before = LinkStat("/dev/null");
  struct Case {
    const char* target;
    int exit_code;
    std::string line;   // the job's last line
    std::string after;  // what the name is then, as stat tells it
  };
  const Case cases[] = {
      {"/dev/null", 0, "> Nachricht in /dev/null gespeichert", "character special file 1:3"},
      {"/dev/full", 73,
       "> Fehler: Die Nachricht kann nicht gespeichert werden: Cannot write file '/dev/full': No space left on device",
       "character special file 1:7"},
      // The link to standard output, here the test's pipe, stays a link.
      {"/dev/stdout", 0, "> Nachricht in /dev/stdout gespeichert", "symbolic link 0:0"},
      {"/dev/ordner", 73, "> Fehler: Die Nachricht kann nicht gespeichert werden: Cannot create file '/dev/ordner': Is a directory",
       "directory 0:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const TempDir dir;
    const ProgramResult result = RunScript(
        dir,
        "exec /usr/bin/unshare -m /bin/sh -c '"
        "mount -t tmpfs tessiva-test /dev && mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/full c 1 7 &&"
        " ln -s /proc/self/fd/1 /dev/stdout && mkdir /dev/ordner || exit 99\n"
        "\"$0\" \"$@\"; status=$?; stat -c \"%F %t:%T\" \"$TARGET\" >&2; ls -A /dev >&2; exit $status' \"$0\" \"$@\"",
        With(kMessage, std::string("/SAVEAS=") + c.target), {{"TARGET", c.target}});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.Summary();
    const Lines lines = JobLines(result);
    ASSERT_FALSE(lines.empty()) << result.Summary();
    EXPECT_EQ(lines.back(), c.line);
    // Nothing beside the nodes: no temporary file was made. An error line
    // comes before, on standard error too.
    const std::string error = c.exit_code == 0 ? "" : c.line + "\r\n";
    EXPECT_EQ(result.err, error + c.after + "\nfull\nnull\nordner\nstdout\n");
    if (c.target == std::string("/dev/stdout")) {
      // The whole message, between the banner and the job's line.
      EXPECT_NE(result.out.find("\r\nSubject: =?utf-8?Q?Pr=C3=BCfung?=\r\n"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("\r\nTo: a@example.com\r\n"), std::string::npos) << result.out;
    }
  }
  const struct stat null_after = LinkStat("/dev/null");
  EXPECT_TRUE(S_ISCHR(null_after.st_mode));
  EXPECT_EQ(null_after.st_rdev, null_before.st_rdev);
}

TEST(SaveAs, AFileIsReplacedAsItWasAndALinkStays) {
  // Only root can make a file another user's, as an administrator's run
  // would meet it; then its owner is kept too.
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  struct Case {
    const char* name;
    std::string target;  // the name given
    std::string file;    // the file that takes the message
    std::string link;    // where `target` points, if it is a link
  };
  const Case cases[] = {
      {"a private file of another user", "nachricht.eml", "nachricht.eml", ""},
      {"a link to it", "link.eml", "ablage/nachricht.eml", "ablage/nachricht.eml"},
      // Its temporary file would have been 280 characters long.
      {"a name of 250 characters", std::string(246, 'n') + ".eml", std::string(246, 'n') + ".eml", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path file = dir.WriteFile(c.file, "alt");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chown(file.c_str(), owner, group), 0);
    if (!c.link.empty()) fs::create_symlink(c.link, dir / c.target);
    const ProgramResult result = RunScript(dir, "exec \"$0\" \"$@\"", With(kMessage, "/SAVEAS=" + c.target));
    EXPECT_EQ(result.exit_code, 0) << result.Summary();
    EXPECT_EQ(JobLines(result), Lines{"> Nachricht in " + c.target + " gespeichert"});
    EXPECT_NE(ReadFileBytes(file).find("\r\nSubject: =?utf-8?Q?Pr=C3=BCfung?=\r\n"), std::string::npos)
        << ReadFileBytes(file);
    const struct stat info = LinkStat(file);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
    if (!c.link.empty()) {
      ASSERT_TRUE(fs::is_symlink(dir / c.target));
      EXPECT_EQ(fs::read_symlink(dir / c.target), c.link);
    }
  }
}

// The program writes the message with a large attachment; once `ready`
// (a shell condition) holds, it gets `signal`. Gives the program's exit
// status and its output.
ProgramResult SignalWhileSaving(const TempDir& dir, const std::string& signal, const std::string& ready,
                                const std::string& target) {
  // Sparse: it takes no room, and its encoding far longer than any wait.
  const fs::path attachment = dir.WriteFile("gross.bin", "");
  fs::resize_file(attachment, 200u << 20);
  return RunScript(dir,
                   "\"$0\" \"$@\" >out.txt 2>&1 & pid=$!\n"
                   "while kill -0 $pid 2>/dev/null && ! eval \"$READY\"; do sleep 0.05; done\n"
                   "kill -$SIGNAL $pid; wait $pid; status=$?; cat out.txt; rm out.txt; exit $status",
                   With(With(kMessage, "/ATT=gross.bin"), "/SAVEAS=" + target),
                   {{"READY", ready}, {"SIGNAL", signal}});
}

// Until the temporary file beside it has grown past a mebibyte.
const std::string kWritingTheFile =
    "find . -maxdepth 1 -name '.nachricht.eml.tessiva-unfertig-*' -size +1M | grep -q .";

TEST(SaveAs, AnInterruptStopsTheWritingAndLeavesNothing) {
  struct Case {
    const char* name;
    const char* signal;
    std::string ready;
    std::string target;
    // Set up beside the attachment; the reader of the FIFO stops reading
    // after a first piece, so the program waits in its write.
    std::string setup;
  };
  const Case cases[] = {
      {"into a file", "INT", kWritingTheFile, "nachricht.eml", ""},
      {"into a FIFO read slowly", "TERM", "[ -s erstes-stueck ]", "ziel.fifo",
       "mkfifo ziel.fifo || exit 1\n(head -c 1000 >erstes-stueck; exec sleep 60) >/dev/null 2>&1 <ziel.fifo &\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    dir.WriteFile("nachricht.eml", "alt");
    if (!c.setup.empty()) {
      ASSERT_EQ(RunScript(dir, c.setup + "echo $! >leser.pid", {}).exit_code, 0);
    }
    const ProgramResult result = SignalWhileSaving(dir, c.signal, c.ready, c.target);
    if (!c.setup.empty()) {
      const std::string reader = ReadFileBytes(dir / "leser.pid");
      Shell("kill " + reader);
      fs::remove(dir / "leser.pid");
      fs::remove(dir / "erstes-stueck");
      fs::remove(dir / "ziel.fifo");
    }
    EXPECT_EQ(result.exit_code, 130) << result.Summary();
    EXPECT_EQ(JobLines(result), Lines{"> Fehler: Versand abgebrochen"}) << result.Summary();
    EXPECT_EQ(NamesIn(dir.Path()), (Lines{"gross.bin", "nachricht.eml"}));
    EXPECT_EQ(ReadFileBytes(dir / "nachricht.eml"), "alt");
  }
}

TEST(SaveAs, AKilledRunLeavesAFileThatSaysWhatItIs) {
  const TempDir dir;
  dir.WriteFile("nachricht.eml", "alt");
  const ProgramResult result = SignalWhileSaving(dir, "KILL", kWritingTheFile, "nachricht.eml");
  EXPECT_EQ(result.exit_code, 128 + 9) << result.Summary();
  const Lines names = NamesIn(dir.Path());
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("\\.nachricht\\.eml\\.tessiva-unfertig-[a-z0-9]{8}")))
      << names[0];
  EXPECT_EQ(ReadFileBytes(dir / "nachricht.eml"), "alt");
}

}  // namespace
}  // namespace tessiva::test
