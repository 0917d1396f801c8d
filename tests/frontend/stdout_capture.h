// Captures what the program writes to standard output (file descriptor 1)
// while a piece of it runs in this process.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tessiva::frontend::testing {

class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    std::FILE* tmp = std::tmpfile();
    file_ = tmp;
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(tmp), STDOUT_FILENO);
  }
  ~StdoutCapture() { Restore(); if (file_) std::fclose(file_); }

  // Ends the capture and returns every byte written meanwhile.
  std::string Take() {
    Restore();
    std::string out;
    std::rewind(file_);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace tessiva::frontend::testing
