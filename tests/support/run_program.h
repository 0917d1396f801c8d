// Runs a program as a child process, the way a user's shell would but
// without a shell: an argument vector, a working folder, extra environment.
// Captures its standard output and error as bytes and its exit status, and
// kills it when it runs past a time-out.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::test {

struct ProgramRun {
  // The executable, started as it stands (no PATH search).
  std::filesystem::path program = TESSIVA_PROGRAM;
  // argv[1..]; argv[0] is `program`.
  std::vector<std::string> args;
  // Empty: the test's own working folder.
  std::filesystem::path working_dir;
  // Added to the test's environment, replacing variables of the same name.
  std::map<std::string, std::string> env;
  // Standard input is /dev/null, or with this set, not open at all.
  bool close_stdin = false;
  // Set: standard input is a pipe that carries these bytes, then ends (as
  // `printf ... | program` gives it). RunProgram on POSIX only.
  std::optional<std::string> input;
  // Past this the child (and everything it started) is killed.
  std::chrono::milliseconds timeout{30'000};
};

struct ProgramResult {
  std::string out;          // standard output, as bytes
  std::string err;          // standard error, as bytes
  int exit_code = -1;       // the exit status; -1 when ended by a signal
  int signal = 0;           // the signal that ended it, else 0
  bool timed_out = false;   // killed because it ran past the time-out
  bool outputs_closed = false;  // by the end every process holding them had ended
  std::chrono::milliseconds elapsed{0};

  bool Exited() const { return signal == 0; }
  // How it ended and what it printed, for a failure message:
  //   EXPECT_EQ(result.exit_code, 0) << result.Summary();
  std::string Summary() const;
};

// Throws std::system_error when the child cannot be started (a missing or
// non-executable program, a missing working folder).
ProgramResult RunProgram(const ProgramRun& run);

// The program under test with these arguments, in the test's working folder.
ProgramResult RunTessiva(std::vector<std::string> args);

// A program left running while the test goes on (a server), standard
// output and error going to one file. The destructor ends it: SIGTERM to
// its process group, SIGKILL if it is still there after three seconds.
// `run.timeout` does not apply.
class BackgroundProgram {
 public:
  BackgroundProgram(const ProgramRun& run, const std::filesystem::path& output_file);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // False once it has ended.
  bool Running();
  void Stop();

 private:
  int pid_ = -1;
};

}  // namespace tessiva::test
