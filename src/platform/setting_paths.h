// Where the system keeps a program's settings: the settings files after the
// one beside the executable, in the order they are read (a later one's
// values win), and what can be told about such a file before it is read.
#pragma once

#include <string>
#include <vector>

namespace tessiva::platform {

// On Linux /etc/tessiva/tessiva.ini, then $XDG_CONFIG_HOME/tessiva/tessiva.ini
// ($XDG_CONFIG_HOME not set, empty or not absolute: ~/.config; without a
// home folder the user's file is left out). On Windows
// %APPDATA%\Tessiva\TESSIVA.INI (left out without APPDATA). Whether the
// files exist is not looked at.
std::vector<std::string> SystemSettingsPaths();

enum class Readability {
  kReadable,
  kMissing,      // no such file (or a folder on its way missing)
  kNotAFile,     // a folder or another thing that is no file
  kUnreadable,   // there, but may not or cannot be read; see the reason
};

struct ReadabilityCheck {
  Readability state = Readability::kMissing;
  std::string reason;  // the system's text when not kReadable
};

// Opens the file for reading and closes it again, reading nothing.
ReadabilityCheck CheckReadable(const std::string& path);

// Whether others than the owner may read it: on Linux a group or other
// read bit, which a file holding a password should not have. Always false
// on Windows, whose rights are not told by bits, and for a missing file.
bool ReadableByOthers(const std::string& path);

}  // namespace tessiva::platform
