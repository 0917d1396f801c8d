#include "frontend/console.h"

#include "platform/console.h"
#include "smtp/reply_reader.h"

namespace tessiva::frontend {

void WriteConsoleLine(std::string_view text) {
  // One write for the line and its end, so that a line is never torn.
  std::string line = platform::ToConsoleCharset(EscapeControlBytes(text));
  line += "\r\n";
  platform::WriteStdout(line);
}

std::string EscapeControlBytes(std::string_view text) {
  // The same escaping as the client's own texts of a server's reply.
  return smtp::ShownReplyText(text);
}

}  // namespace tessiva::frontend
