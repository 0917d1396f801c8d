/*
 * Reads standard input to its end as raw bytes, and tests whether a path leads to something other
 * than a directory.
 */
#include "platform/input_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_error.h"

namespace tessiva::platform {

std::string ReadStandardInput() {
  std::string content;
  char block[64 * 1024];
  for (;;) {
    errno = 0;
    const std::size_t count = std::fread(block, 1, sizeof block, stdin);
    content.append(block, count);
    // A short count means end or error; only ferror tells which.
    if (count < sizeof block) {
      if (std::ferror(stdin)) RaiseFileError("read", "-", errno);
      break;
    }
  }
  return content;
}

bool OpensAsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace tessiva::platform
