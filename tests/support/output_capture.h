// What this process writes to its standard output or standard error (file
// descriptor 1 or 2), caught in a file of the test's while a piece of the
// program runs in the test itself; on both platforms.
#pragma once

#include <fcntl.h>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tessiva::test {

// File descriptor `fd` goes to `file` (which it closes) while it lives; to a
// temporary file when none is given. A file such as /dev/full shows how the
// program takes a failed write.
class OutputCapture {
 public:
  explicit OutputCapture(int fd, std::FILE* file = std::tmpfile()) : fd_(fd), file_(file) {
    Flush();
#ifdef _WIN32
    saved_ = _dup(fd_);
    _dup2(_fileno(file_), fd_);
#else
    saved_ = ::dup(fd_);
    ::dup2(::fileno(file_), fd_);
#endif
  }
  ~OutputCapture() {
    Restore();
    std::fclose(file_);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Ends the capture and returns every byte written meanwhile.
  std::string Take() {
    Restore();
    std::string bytes;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) bytes.append(buffer, n);
    return bytes;
  }

 private:
  // What the C stream of the descriptor holds belongs on the side it was written to.
  void Flush() { std::fflush(fd_ == 1 ? stdout : fd_ == 2 ? stderr : nullptr); }

  void Restore() {
    if (saved_ < 0) return;
    Flush();
#ifdef _WIN32
    _dup2(saved_, fd_);
    _close(saved_);
    _setmode(fd_, _O_TEXT);  // as the runtime had it
#else
    ::dup2(saved_, fd_);
    ::close(saved_);
#endif
    saved_ = -1;
  }

  int fd_;
  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace tessiva::test
