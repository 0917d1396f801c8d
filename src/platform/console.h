// Standard output for the console: the program's texts converted to the
// console's character set, written and flushed. Standard error, while it is
// a terminal, for what only a person watching should see.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessiva::platform {

// Converts the program's own text (UTF-8 on Linux, code page 1252 on
// Windows) to the console's character set, byte length kept where the
// platform converts byte for byte.
std::string ToConsoleCharset(std::string_view text);

// Writes the bytes to standard output and flushes. Raises InOutError when
// standard output cannot be written.
void WriteStdout(std::string_view bytes);

// Whether standard error is a terminal (on Windows a console), so that a
// person may be watching it rather than a log file or a pipe.
bool StderrIsTerminal();
// The width of standard error's terminal in columns; 0 when unknown.
std::size_t StderrColumns();
// Writes the bytes to standard error as they are, without a line end.
// Returns false when standard error cannot be written.
bool WriteStderr(std::string_view bytes);

// Whether standard output and standard error lead to the same place: one
// terminal (on Windows, both the console), or one file, pipe or device
// (on Linux the same device and inode; on Windows the same volume and file
// index), as after "2>&1". A line meant for both is then written once.
bool StdoutAndStderrAreTheSame();

}  // namespace tessiva::platform
