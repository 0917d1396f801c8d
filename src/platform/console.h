// Standard output for the console: the program's texts converted to the
// console's character set, written and flushed.
#pragma once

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

}  // namespace tessiva::platform
