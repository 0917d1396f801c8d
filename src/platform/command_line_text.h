// A raw command-line text cut into arguments, as the Windows command line
// must be cut: the system hands the program one text, not a list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessiva::platform {

// Cuts a raw command-line text (what follows the program name) into
// arguments: blanks and control bytes separate, double quotes group and
// vanish, a pair of quotes between arguments yields nothing, at most 4096
// characters an argument.
std::vector<std::string> SplitCommandLineText(std::string_view text);

// What follows the program name in a whole command line: the name runs to
// its closing double quote when it begins with one, else to the first
// blank or tab.
std::string_view TextAfterProgramName(std::string_view command_line);

}  // namespace tessiva::platform
