#include "platform/input_stream.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_error.h"

namespace tessiva::platform {

namespace {

// Appends what `fd` gives until its end; false with errno set on failure.
bool ReadAll(int fd, std::string& content) {
  char block[64 * 1024];
  for (;;) {
    const int n = _read(fd, block, sizeof block);
    if (n < 0) return false;
    if (n == 0) return true;
    content.append(block, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool InputExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string ReadToEnd(const std::string& path) {
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) RaiseFileError("open", path, errno);
  std::string content;
  const bool read = ReadAll(fd, content);
  const int error = errno;
  _close(fd);
  if (!read) RaiseFileError("read", path, error);
  return content;
}

std::string ReadStandardInput() {
  const int in = _fileno(stdin);
  // Text mode would drop the CR of every CR LF and end at a Ctrl+Z.
  _setmode(in, _O_BINARY);
  std::string content;
  // A broken pipe is the writer having gone: the end of the input.
  if (!ReadAll(in, content) && errno != EPIPE) RaiseFileError("read", "<stdin>", errno);
  return content;
}

}  // namespace tessiva::platform
