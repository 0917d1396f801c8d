// The Windows command-line splitter. Whatever the text, the arguments hold
// no double quote and no NUL, their bytes stand in the text in the same
// order, a text without quotes gives exactly its runs between separators,
// and the arguments come back unchanged when each is put in quotes and the
// whole is split again. A whole command line loses exactly its program name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/command_line_text.h"

namespace {

using Args = std::vector<std::string>;
using tessiva::platform::SplitCommandLineText;
using tessiva::platform::TextAfterProgramName;

bool IsSeparator(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 32;
}

// The form a caller builds to hand arguments on: each in quotes, one blank
// between. An empty argument becomes a pair of quotes, which yields nothing.
std::string Quoted(const Args& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text += ' ';
    text += '"' + arg + '"';
  }
  return text;
}

Args NonEmpty(const Args& args) {
  Args kept;
  for (const std::string& arg : args) {
    if (!arg.empty()) kept.push_back(arg);
  }
  return kept;
}

// The runs between separators: what a text without quotes must give.
Args RunsBetweenSeparators(std::string_view text) {
  Args runs;
  std::string run;
  for (const char c : text) {
    if (!IsSeparator(c)) {
      run += c;
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

void CheckSplit(std::string_view text) {
  const Args args = SplitCommandLineText(text);
  const std::string_view used = text.substr(0, text.find('\0'));

  std::size_t at = 0;
  for (const std::string& arg : args) {
    FUZZ_CHECK(arg.find('"') == std::string::npos);
    FUZZ_CHECK(arg.find('\0') == std::string::npos);
    for (const char c : arg) {
      at = used.find(c, at);
      FUZZ_CHECK(at != std::string_view::npos);
      ++at;
    }
  }
  if (used.find('"') == std::string_view::npos) FUZZ_CHECK(args == RunsBetweenSeparators(used));
  FUZZ_CHECK(SplitCommandLineText(Quoted(args)) == NonEmpty(args));
}

void CheckProgramName(std::string_view command_line) {
  const std::string_view rest = TextAfterProgramName(command_line);
  FUZZ_CHECK(rest.size() <= command_line.size());
  FUZZ_CHECK(command_line.substr(command_line.size() - rest.size()) == rest);
  const std::string_view name = command_line.substr(0, command_line.size() - rest.size());
  if (!command_line.empty() && command_line.front() == '"') {
    // A quoted name runs to its closing quote, or to the end without one.
    const std::size_t close = command_line.find('"', 1);
    FUZZ_CHECK(name.size() == (close == std::string_view::npos ? command_line.size() : close + 1));
  } else {
    FUZZ_CHECK(name.find_first_of(" \t") == std::string_view::npos);
    FUZZ_CHECK(rest.empty() || rest.front() == ' ' || rest.front() == '\t');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  // The first byte says how much of the rest is a program path.
  const std::size_t path_size = input.TakeByte();
  std::string path(input.TakeText(path_size));
  const std::string_view text = input.Rest();

  CheckSplit(text);
  CheckProgramName(text);

  // A path in quotes (which a path never holds, nor a NUL), then the
  // arguments: the arguments come back alone.
  std::erase(path, '"');
  std::erase(path, '\0');
  const Args args = SplitCommandLineText(text);
  const std::string command_line = '"' + path + "\" " + Quoted(args);
  FUZZ_CHECK(SplitCommandLineText(TextAfterProgramName(command_line)) == NonEmpty(args));
  return 0;
}
