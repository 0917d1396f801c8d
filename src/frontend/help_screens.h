// The banner and the four help screens, one text per console line.
#pragma once

#include <span>
#include <string_view>

namespace tessiva::frontend {

std::string_view Banner();
std::span<const std::string_view> GeneralHelpScreen();  // no arguments, or /?
std::span<const std::string_view> DialUpHelpScreen();   // /RAS
std::span<const std::string_view> SecurityHelpScreen(); // /SECURITY
std::span<const std::string_view> ExamplesScreen();     // /EXAMPLES

// Writes each line of the screen with WriteConsoleLine.
void WriteScreen(std::span<const std::string_view> screen);

}  // namespace tessiva::frontend
