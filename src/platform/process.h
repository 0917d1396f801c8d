// The running program: its executable's full path and its arguments.
#pragma once

#include <string>
#include <vector>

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
pid_t StartChild(const std::string& program, const std::vector<std::string>& args, int output_fd, int& error);
#endif

}  // namespace tessiva::platform
