// The banner and the four help screens, one text per console line.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessiva::frontend {

struct OptionRow;

// A row's line on its screen: "  ", the option, blanks up to the screen's
// description column (one at least), and the row's help text.
std::string HelpScreenLine(const OptionRow& row);

std::string_view Banner();
std::span<const std::string_view> GeneralHelpScreen();  // no arguments, or /?
std::span<const std::string_view> DialUpHelpScreen();   // /RAS
std::span<const std::string_view> SecurityHelpScreen(); // /SECURITY
std::span<const std::string_view> ExamplesScreen();     // /EXAMPLES

// Writes each line of the screen with WriteConsoleLine.
void WriteScreen(std::span<const std::string_view> screen);

}  // namespace tessiva::frontend
