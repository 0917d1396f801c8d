#include "frontend/console.h"

#include "platform/console.h"

namespace tessiva::frontend {

void WriteConsoleLine(std::string_view text) {
  // One write for the line and its end, so that a line is never torn.
  std::string line = platform::ToConsoleCharset(EscapeControlBytes(text));
  line += "\r\n";
  platform::WriteStdout(line);
}

std::string EscapeControlBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && c != '\t') || byte == 127) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace tessiva::frontend
