// The option syntax and the ";" lists, on arguments from any bytes: cut at
// NUL bytes as a POSIX system hands them over, or by the Windows splitter.
// For every option and switch of the table, and one named by the input:
// FindOption finds the first argument that begins with the name (a-z
// compared upper-cased), and its value is that argument's rest less ":" or
// "=" and the enclosing quotes; HasSwitch is true for an argument equal to
// the name. The value's list items are not empty, hold no separator, and
// joined again they are the text up to the first empty item.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/options.h"
#include "frontend/settings.h"
#include "fuzz_check.h"

namespace {

using tessiva::frontend::CommandLine;
using tessiva::frontend::FindOption;
using tessiva::frontend::HasSwitch;
using tessiva::frontend::SplitToList;
using tessiva::frontend::TakeListItem;
using tessiva::frontend::UpperAscii;


char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool BeginsWith(std::string_view arg, std::string_view name) {
  if (arg.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (Upper(arg[i]) != Upper(name[i])) return false;
  }
  return true;
}

// The value of an argument that begins with the name, step by step.
std::string ValueAfter(std::string_view arg, std::size_t name_size) {
  std::string_view value = arg.substr(name_size);
  if (!value.empty() && (value.front() == ':' || value.front() == '=')) value.remove_prefix(1);
  for (const char quote : {'"', '\''}) {
    if (!value.empty() && value.front() == quote && value.back() == quote) {
      value = value.size() == 1 ? std::string_view() : value.substr(1, value.size() - 2);
    }
  }
  return std::string(value);
}

void CheckList(const std::string& text) {
  // The list is not emptied first.
  std::vector<std::string> list{"kept"};
  SplitToList(text, ';', list);
  FUZZ_CHECK(!list.empty() && list.front() == "kept");
  std::string joined;
  for (std::size_t i = 1; i < list.size(); ++i) {
    FUZZ_CHECK(!list[i].empty());
    FUZZ_CHECK(list[i].find(';') == std::string::npos);
    if (i > 1) joined += ';';
    joined += list[i];
  }
  // What follows the items is nothing, a last ";", or an empty item.
  FUZZ_CHECK(text.compare(0, joined.size(), joined) == 0);
  std::string_view after = std::string_view(text).substr(joined.size());
  if (list.size() > 1 && !after.empty()) {
    FUZZ_CHECK(after.front() == ';');
    after.remove_prefix(1);
  }
  FUZZ_CHECK(after.empty() || after.front() == ';');

  std::string rest = text;
  const std::string item = TakeListItem(rest, ';');
  const std::size_t separator = text.find(';');
  FUZZ_CHECK(item == text.substr(0, separator));
  FUZZ_CHECK(rest == (separator == std::string::npos ? std::string() : text.substr(separator + 1)));
}

void CheckName(const CommandLine& line, const std::string& name) {
  std::size_t first = 0;  // no argument
  bool whole = false;
  for (std::size_t i = 1; i <= line.Count(); ++i) {
    if (!BeginsWith(line.Arg(i), name)) continue;
    if (first == 0) first = i;
    if (line.Arg(i).size() == name.size()) whole = true;
  }
  FUZZ_CHECK(HasSwitch(line, name) == whole);

  std::string value = "stale";
  const bool found = FindOption(line, name, value);
  FUZZ_CHECK(found == (first != 0));
  FUZZ_CHECK(value == (found ? ValueAfter(line.Arg(first), name.size()) : std::string()));
  CheckList(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  const std::uint8_t form = input.TakeByte();
  const std::string own_name(input.TakeText(form >> 4));

  std::vector<std::string> args;
  if (form & 1) {
    args = tessiva::frontend::SplitCommandLineText(input.Rest());
  } else {
    // As argv holds them: NUL ends each.
    std::string_view rest = input.Rest();
    while (!rest.empty()) {
      const std::size_t nul = rest.find('\0');
      args.emplace_back(rest.substr(0, nul));
      rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    }
  }
  const CommandLine line("/usr/bin/tessiva", args);
  FUZZ_CHECK(line.Count() == args.size());
  FUZZ_CHECK(line.Arg(line.Count() + 1).empty());

  for (const tessiva::frontend::OptionRow& row : tessiva::frontend::OptionTable()) {
    if (!row.option.empty()) CheckName(line, std::string(row.option));
  }
  CheckName(line, own_name);
  for (const std::string& arg : args) {
    const std::string upper = UpperAscii(arg);
    FUZZ_CHECK(upper.size() == arg.size());
    for (std::size_t i = 0; i < arg.size(); ++i) FUZZ_CHECK(upper[i] == Upper(arg[i]));
    CheckList(arg);
  }
  return 0;
}
