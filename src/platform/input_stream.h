// Texts read from streams whose size nobody knows ahead: standard input,
// and paths that open as files without being regular ones (a pipe, a
// device such as /dev/stdin).
#pragma once

#include <string>

namespace tessiva::platform {

// Every byte of standard input, read to its end, unchanged (no line-end
// translation). Raises InOutError when it cannot be read.
std::string ReadStandardInput();

// True when the path names something that opens for reading and is no
// folder: a regular file, and on POSIX also a pipe or a device.
bool OpensAsFile(const std::string& path);

}  // namespace tessiva::platform
