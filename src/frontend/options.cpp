#include "frontend/options.h"

#include <utility>

namespace tessiva::frontend {

namespace {

CommandLine& CurrentLine() {
  static CommandLine line;
  return line;
}

}  // namespace

CommandLine::CommandLine(std::string program, std::vector<std::string> args)
    : program_(std::move(program)), args_(std::move(args)) {}

const CommandLine& CommandLine::Current() { return CurrentLine(); }
void CommandLine::SetCurrent(CommandLine line) { CurrentLine() = std::move(line); }

const std::string& CommandLine::Arg(std::size_t i) const {
  static const std::string empty;
  if (i == 0) return program_;
  return i <= args_.size() ? args_[i - 1] : empty;
}

bool HasSwitch(const CommandLine& line, std::string_view name) {
  const std::string wanted = UpperAscii(name);
  for (std::size_t i = 1; i <= line.Count(); ++i) {
    if (UpperAscii(line.Arg(i)) == wanted) return true;
  }
  return false;
}

bool HasSwitch(std::string_view name) { return HasSwitch(CommandLine::Current(), name); }

bool FindOption(const CommandLine& line, std::string_view name, std::string& value) {
  value.clear();
  const std::string wanted = UpperAscii(name);
  for (std::size_t i = 1; i <= line.Count(); ++i) {
    const std::string& arg = line.Arg(i);
    if (arg.size() < wanted.size() || UpperAscii(std::string_view(arg).substr(0, wanted.size())) != wanted) {
      continue;
    }
    // Only the first matching argument counts.
    std::size_t start = wanted.size();
    if (start < arg.size() && (arg[start] == ':' || arg[start] == '=')) ++start;
    value = arg.substr(start);
    if (!value.empty() && value.front() == '"' && value.back() == '"') {
      value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
    }
    if (!value.empty() && value.front() == '\'' && value.back() == '\'') {
      value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
    }
    return true;
  }
  return false;
}

bool FindOption(std::string_view name, std::string& value) {
  return FindOption(CommandLine::Current(), name, value);
}

namespace {

bool IsUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::string ShownOptionName(std::string_view arg) {
  constexpr std::size_t kMostLetters = 20;
  const std::size_t start = arg.starts_with('/') ? 1 : 0;
  std::size_t end = start;
  while (end < arg.size() && end < start + kMostLetters && (IsUpperLetter(arg[end]) || IsLowerLetter(arg[end]))) {
    // A name is written in one case after its first letter (/SUBJCT,
    // /Subjct, /subjct): a change of case there is a value's beginning
    // (/PASWORDgeheim).
    if (end >= start + 2 && IsUpperLetter(arg[end]) != IsUpperLetter(arg[start + 1])) break;
    ++end;
  }
  return std::string(arg.substr(0, end));
}

std::string TakeListItem(std::string& text, char separator) {
  const std::size_t pos = text.find(separator);
  if (pos == std::string::npos) return std::exchange(text, std::string());
  std::string item = text.substr(0, pos);
  text.erase(0, pos + 1);
  return item;
}

void SplitToList(std::string text, char separator, std::vector<std::string>& list) {
  for (std::string item = TakeListItem(text, separator); !item.empty(); item = TakeListItem(text, separator)) {
    list.push_back(std::move(item));
  }
}

}  // namespace tessiva::frontend
