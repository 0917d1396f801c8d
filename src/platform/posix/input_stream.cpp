#include "platform/input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_error.h"

namespace tessiva::platform {

namespace {

// Appends what `fd` gives until its end; false with errno set on failure.
bool ReadAll(int fd, std::string& content) {
  char block[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    content.append(block, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool InputExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string ReadToEnd(const std::string& path) {
  // Blocking: a FIFO is waited for until a writer opens it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) RaiseFileError("open", path, errno);
  std::string content;
  const bool read = ReadAll(fd, content);
  const int error = errno;
  ::close(fd);
  if (!read) RaiseFileError("read", path, error);
  return content;
}

std::string ReadStandardInput() {
  std::string content;
  if (!ReadAll(STDIN_FILENO, content)) RaiseFileError("read", "<stdin>", errno);
  return content;
}

}  // namespace tessiva::platform
