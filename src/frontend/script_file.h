// The text-file rules of script files and body files, and the key=value
// form of one script line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessiva::frontend {

// The lines of a text. A line ends at CR LF, at a lone LF or at a lone CR
// (LF CR is two line ends); a NUL byte ends the text. A last line without a
// line end counts; an empty text has no lines.
std::vector<std::string> SplitTextLines(std::string_view text);

// The text without the UTF-8 byte order mark that some editors write at
// the start of a file: it would stick to the first key, or be sent.
std::string_view WithoutByteOrderMark(std::string_view text);

// The lines of a whole file, by the rules above. Raises platform::InOutError
// when the file cannot be opened or read.
std::vector<std::string> ReadTextFileLines(const std::string& path);

struct KeyValue {
  std::string key;    // upper-cased; compared exactly
  std::string value;  // as it stands
};

// The key is the text before the first "=", the value the text after it,
// both untrimmed. A line without "=" is its own key and its own value.
KeyValue SplitKeyValue(std::string_view line);

}  // namespace tessiva::frontend
