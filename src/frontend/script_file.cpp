#include "frontend/script_file.h"

#include "frontend/options.h"
#include "platform/files.h"

namespace tessiva::frontend {

std::vector<std::string> SplitTextLines(std::string_view text) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // Only CR followed by LF is one line end; LF CR is two.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::vector<std::string> ReadTextFileLines(const std::string& path) {
  return SplitTextLines(platform::ReadWholeFile(path));
}

KeyValue SplitKeyValue(std::string_view line) {
  // Every key the program knows is plain ASCII, so folding a-z decides each
  // comparison exactly as folding by a code page would.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {UpperAscii(line), std::string(line)};
  return {UpperAscii(line.substr(0, equals)), std::string(line.substr(equals + 1))};
}

}  // namespace tessiva::frontend
