// Text received or written with CR LF line ends, as a list of lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessiva::test {

// The lines without their CR LF. A last piece without one is kept with
// "<no CR LF>" behind it, so that a comparison shows the missing line end.
inline std::vector<std::string> SplitCrLf(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(std::string(text.substr(start)) + "<no CR LF>");
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace tessiva::test
