// The program's only way of writing to the console.
#pragma once

#include <string_view>

namespace tessiva::frontend {

// Writes one line: the text in the console's character set, then CR LF,
// then a flush. Raises platform::InOutError when standard output fails.
void WriteConsoleLine(std::string_view text);

}  // namespace tessiva::frontend
