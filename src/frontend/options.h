// The command line as a list of arguments, and the option syntax read
// from it: /NAME=value, /NAME:value or /NAMEvalue, and ";" lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/command_line_text.h"

namespace tessiva::frontend {

// Argument 0 is the executable's full path; 1..n the arguments.
class CommandLine {
 public:
  CommandLine() = default;
  CommandLine(std::string program, std::vector<std::string> args);

  // The running process's command line (set once by the entry).
  static const CommandLine& Current();
  static void SetCurrent(CommandLine line);

  // Argument i, 0 <= i <= Count(); an empty text past the end.
  const std::string& Arg(std::size_t i) const;
  std::size_t Count() const { return args_.size(); }  // n, the program not counted

 private:
  std::string program_;
  std::vector<std::string> args_;
};

// Cuts a raw command-line text (what follows the program name) into
// arguments (the platform's rule, which reads the Windows command line).
using platform::SplitCommandLineText;

// Letters a-z upper-cased; every other byte as it is.
using platform::UpperAscii;

// True when one of the arguments 1..n equals the switch, letters a-z
// compared case-insensitively.
bool HasSwitch(const CommandLine& line, std::string_view name);
bool HasSwitch(std::string_view name);

// The value of the first argument that begins with the name; ":" or "="
// after the name is dropped, then one enclosing pair of double quotes and
// then one of single quotes. Returns whether an argument was found.
bool FindOption(const CommandLine& line, std::string_view name, std::string& value);
bool FindOption(std::string_view name, std::string& value);

// An argument that no option takes, as the console may show it: the "/"
// and the letters A-Z, a-z that follow it, at most 20, up to the first
// other character, or the first letter after the second whose case
// differs from the second's. An option's value may follow its name with
// no separator (/PASWORDgeheim), and it may be a secret.
std::string ShownOptionName(std::string_view arg);

// The first item of a separated list; `text` keeps what follows the
// separator, or becomes empty.
std::string TakeListItem(std::string& text, char separator);

// Appends the items of `text` to `list`; the first empty item ends it.
void SplitToList(std::string text, char separator, std::vector<std::string>& list);

}  // namespace tessiva::frontend
