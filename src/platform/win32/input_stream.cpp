#include "platform/input_stream.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_error.h"

namespace tessiva::platform {

std::string ReadStandardInput() {
  // Text mode would turn CR LF into LF and end the text at a Ctrl-Z byte.
  if (_setmode(_fileno(stdin), _O_BINARY) == -1) RaiseFileError("read", "-", errno);
  std::string content;
  char block[64 * 1024];
  for (;;) {
    errno = 0;
    const std::size_t count = std::fread(block, 1, sizeof block, stdin);
    content.append(block, count);
    if (count < sizeof block) {
      if (std::ferror(stdin)) RaiseFileError("read", "-", errno);
      break;
    }
  }
  return content;
}

bool OpensAsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace tessiva::platform
