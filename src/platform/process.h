// The running program: its executable's full path and its arguments.
#pragma once

#include <string>
#include <vector>

namespace tessiva::platform {

// The full path of the running executable, from the operating system's
// record of the running module (not from argv[0]).
std::string ExecutablePath();

// Arguments 1 to n as the platform delivers them: already split on POSIX,
// cut from the raw command-line text on Windows.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace tessiva::platform
