#include "frontend/console.h"

#include <string>

#include "platform/console.h"

namespace tessiva::frontend {

void WriteConsoleLine(std::string_view text) {
  // One write for the line and its end, so that a line is never torn.
  std::string line = platform::ToConsoleCharset(text);
  line += "\r\n";
  platform::WriteStdout(line);
}

}  // namespace tessiva::frontend
