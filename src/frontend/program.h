// The program's main routine and its entry.
#pragma once

namespace tessiva::frontend {

// The banner, then a help screen or one send job. Returns the exit status.
int RunProgram();

// The entry: sets up the command line, runs RunProgram, reports an error
// that nothing caught. Returns the process's exit status.
int ProgramMain(int argc, char** argv);

}  // namespace tessiva::frontend
