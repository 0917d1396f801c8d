// File descriptor 2 on a file of the test's, for code that writes to
// standard error in this process; on both platforms.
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

// Standard error goes to `file` (which it closes) while it lives.
class StderrRedirect {
 public:
  explicit StderrRedirect(std::FILE* file) : file_(file) {
    std::fflush(stderr);
#ifdef _WIN32
    saved_ = _dup(2);
    _dup2(_fileno(file_), 2);
#else
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
#endif
  }
  ~StderrRedirect() {
    Restore();
    std::fclose(file_);
  }
  StderrRedirect(const StderrRedirect&) = delete;
  StderrRedirect& operator=(const StderrRedirect&) = delete;

  // Ends the redirection and returns every byte written meanwhile.
  std::string Take() {
    Restore();
    std::string bytes;
    std::rewind(file_);
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) bytes.append(buffer, n);
    return bytes;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
#ifdef _WIN32
    _dup2(saved_, 2);
    _close(saved_);
    _setmode(2, _O_TEXT);  // as the runtime had it
#else
    ::dup2(saved_, 2);
    ::close(saved_);
#endif
    saved_ = -1;
  }

  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace tessiva::test
