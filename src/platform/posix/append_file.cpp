#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_error.h"

namespace tessiva::platform {

AppendFile::AppendFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd_ < 0) RaiseFileError("open", path, errno);
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

void AppendFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A short write, which a full disk may give, goes on where it stopped.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFileError("write", path_, errno);
    }
    if (n == 0) RaiseFileError("write", path_, EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace tessiva::platform
