// The running program: its executable's full path and its arguments.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/secret_string.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace tessiva::platform {

// The full path of the running executable, from the operating system's
// record of the running module (not from argv[0]).
std::string ExecutablePath();

// Arguments 1 to n as the platform delivers them: already split on POSIX,
// cut from the raw command-line text on Windows.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

#ifndef _WIN32
// The environment a child process is started with, as "NAME=value"
// entries: this process's, less the variables that may hold a secret of
// the program's (kPasswordVariable), whether it was read or not.
std::vector<std::string> ChildEnvironment();

// Starts `program`, looked up on PATH, with argv[0] = `program` and then
// `args`, with ChildEnvironment() and the default signal handling.
// Standard input and error are /dev/null; standard output is `output_fd`,
// or /dev/null when it is negative. Returns the child's pid, which the
// caller waits for; 0 when it could not start, with the errno value in
// `error`.
// With `own_group`, the child leads a process group of its own, which
// the caller can end as a whole (kill(-pid, ...)).
pid_t StartChild(const std::string& program, const std::vector<std::string>& args, int output_fd, int& error,
                 bool own_group = false);
#endif

// How a command run for its first line of output ended.
enum class CommandOutcome {
  kDone,         // exit status 0 and a non-empty first line
  kFailed,       // a non-zero exit status, or ended by a signal
  kNoOutput,     // exit status 0 but an empty first line
  kTooLong,      // still running at the time limit: it and its children were ended
  kNotStarted,   // the shell could not be started
};

struct CommandFirstLine {
  CommandOutcome outcome = CommandOutcome::kNotStarted;
  int exit_status = 0;       // for kFailed: the status, or -1 for a signal
  SecretString first_line;   // for kDone only; the rest of the output is wiped
};

// How long a command that gives a secret may run.
inline constexpr std::chrono::milliseconds kCommandTimeLimit = std::chrono::seconds(30);

// Runs `command` through the shell (/bin/sh -c; cmd /c on Windows) with
// ChildEnvironment(), standard input and error on the null device, and
// takes the first line of its standard output (without CR LF). Every
// buffer that held output is wiped.
CommandFirstLine RunCommandForFirstLine(const std::string& command,
                                        std::chrono::milliseconds limit = kCommandTimeLimit);

}  // namespace tessiva::platform
