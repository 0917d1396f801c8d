#include "platform/command_line_text.h"

namespace tessiva::platform {

namespace {

bool IsSeparator(unsigned char c) { return c >= 1 && c <= 32; }

}  // namespace

std::vector<std::string> SplitCommandLineText(std::string_view text) {
  // The text ends at its first NUL, as a C string would.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    // Blanks, control bytes and pairs of quotes between arguments yield nothing.
    while (i < n) {
      if (IsSeparator(static_cast<unsigned char>(text[i]))) {
        ++i;
      } else if (text[i] == '"' && i + 1 < n && text[i + 1] == '"') {
        i += 2;
      } else {
        break;
      }
    }
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    for (; i < n; ++i) {
      const char c = text[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && IsSeparator(static_cast<unsigned char>(c))) {
        break;
      } else {
        arg += c;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string_view TextAfterProgramName(std::string_view command_line) {
  // The same rule the system's loader follows, so that a program path with
  // blanks in quotes is one name.
  std::size_t end = 0;
  if (!command_line.empty() && command_line.front() == '"') {
    end = command_line.find('"', 1);
    end = end == std::string_view::npos ? command_line.size() : end + 1;
  } else {
    end = command_line.find_first_of(" \t");
    if (end == std::string_view::npos) end = command_line.size();
  }
  return command_line.substr(end);
}

}  // namespace tessiva::platform
