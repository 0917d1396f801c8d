#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_error.h"
#include "platform/files.h"

namespace tessiva::platform {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadWholeFile(const std::string& path) {
  errno = 0;
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) RaiseFileError("open", path, errno);
  std::string content;
  char block[64 * 1024];
  for (;;) {
    errno = 0;
    const std::size_t count = std::fread(block, 1, sizeof block, file.get());
    content.append(block, count);
    if (count < sizeof block) {
      // A directory opens on Linux and fails only here, with EISDIR.
      if (std::ferror(file.get())) RaiseFileError("read", path, errno);
      break;
    }
  }
  return content;
}

std::uint64_t InputFile::Size() const {
  struct stat info {};
  if (file_ == nullptr) RaiseFileError("read", path_, EBADF);
  if (::fstat(::fileno(file_), &info) != 0) RaiseFileError("read", path_, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace tessiva::platform
