// How the platform's file code reports a file it cannot open, read or
// close: InOutError with "Cannot <action> file '<path>': <reason>".
#pragma once

#include <string>

namespace tessiva::platform {

[[noreturn]] void RaiseFileError(const char* action, const std::string& path, const std::string& reason);
// The reason from an errno value; 0 (a failure that set none) reads as EIO.
[[noreturn]] void RaiseFileError(const char* action, const std::string& path, int error);
// The text of an errno value, read as RaiseFileError reads it.
std::string ErrnoReason(int error);

}  // namespace tessiva::platform
