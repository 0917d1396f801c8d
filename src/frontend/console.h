// The program's only way of writing to the console.
#pragma once

#include <string>
#include <string_view>

namespace tessiva::frontend {

// Writes one line: the text with its control bytes escaped (below), in the
// console's character set, then CR LF, then a flush. Raises
// platform::InOutError when standard output fails.
void WriteConsoleLine(std::string_view text);

// The text with every byte below 32 other than the tab, and 127, written
// as "\x1b" (two lower-case hex digits): no text, a server's reply least of
// all, can move the cursor, retitle the terminal or hide what went before
// behind a bare CR.
std::string EscapeControlBytes(std::string_view text);

}  // namespace tessiva::frontend
