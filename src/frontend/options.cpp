#include "frontend/options.h"

#include <utility>

namespace tessiva::frontend {

namespace {

CommandLine& CurrentLine() {
  static CommandLine line;
  return line;
}

bool IsSeparator(unsigned char c) { return c >= 1 && c <= 32; }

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

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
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
