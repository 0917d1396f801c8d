// Input that need not be a regular file: standard input, a pipe, a FIFO,
// a device such as /dev/stdin. Its size is not known ahead: it is read to
// its end.
#pragma once

#include <string>

namespace tessiva::platform {

// Whether the name opens as something to read from: anything there but a
// folder (a regular file, a FIFO, a character device). FileExists, by
// contrast, takes regular files alone.
bool InputExists(const std::string& path);

// Everything until the end, from a file of any kind that opens for reading.
// Raises InOutError ("Cannot open/read file '<path>': <reason>").
std::string ReadToEnd(const std::string& path);

// Everything standard input gives until its end, as bytes (on Windows in
// binary mode: CR LF stays CR LF, a Ctrl+Z is a byte like any other).
// Raises InOutError when it cannot be read.
std::string ReadStandardInput();

}  // namespace tessiva::platform
