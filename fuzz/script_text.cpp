// The text of a script or .INI file, cut into lines and each line into key
// and value. The lines hold no CR, LF or NUL, and joined again with LF they
// give the text up to its first NUL with every line end written as LF; the
// key is the text before the first "=" with a-z upper-cased, the value the
// text after it, neither trimmed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/script_file.h"
#include "fuzz_check.h"

namespace {

using tessiva::frontend::KeyValue;
using tessiva::frontend::SplitKeyValue;
using tessiva::frontend::SplitTextLines;

// CR LF and a lone CR written as LF.
std::string WithLfLineEnds(std::string_view text) {
  std::string normal;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      normal += text[i];
      continue;
    }
    normal += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return normal;
}

void CheckKeyValue(const std::string& line) {
  const KeyValue pair = SplitKeyValue(line);
  const std::size_t equals = line.find('=');
  const std::string_view key_text = std::string_view(line).substr(0, equals);
  FUZZ_CHECK(pair.key.size() == key_text.size());
  for (std::size_t i = 0; i < key_text.size(); ++i) {
    const char c = key_text[i];
    FUZZ_CHECK(pair.key[i] == (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  }
  FUZZ_CHECK(pair.value == (equals == std::string::npos ? line : line.substr(equals + 1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = SplitTextLines(text);

  std::string joined;
  for (const std::string& line : lines) {
    FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    joined += line;
    joined += '\n';
    CheckKeyValue(line);
  }
  // The last line may lack its line end.
  const std::string normal = WithLfLineEnds(text.substr(0, text.find('\0')));
  FUZZ_CHECK(joined == (normal.empty() || normal.back() == '\n' ? normal : normal + '\n'));
  return 0;
}
