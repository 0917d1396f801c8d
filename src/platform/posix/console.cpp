/*
 * Converts UTF-8 text to the locale's character set and writes bytes straight to the standard
 * descriptors, past any stdio buffer. The two writers loop until all bytes are out and differ in
 * failure: standard output throws, standard error returns false. The remaining functions ask what
 * standard error is connected to.
 */
#include "platform/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/exception.h"

namespace tessiva::platform {

namespace {

// The program's texts are UTF-8; a UTF-8 or plain ASCII console takes them
// as they are.
bool PassesThrough(const char* codeset) {
  return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0 ||
         std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
         std::strcmp(codeset, "US-ASCII") == 0;
}

}  // namespace

std::string ToConsoleCharset(std::string_view text) {
  // This follows the locale the process has set; without a setlocale call it is the "C" locale,
  // whose ASCII name passes through.
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0' || PassesThrough(codeset)) return std::string(text);

  const std::string target = std::string(codeset) + "//TRANSLIT";
  iconv_t cd = iconv_open(target.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);  // unknown charset: the bytes as they are

  std::string out(text.size() * 4 + 4, '\0');
  char* in_ptr = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) break;  // cannot happen with four bytes out per byte in
    // A byte the target cannot show becomes "?", so the line is never lost.
    if (out_left == 0) break;
    *out_ptr++ = '?';
    --out_left;
    ++in_ptr;
    --in_left;
  }
  iconv_close(cd);
  // out_left counts the unused tail, which is cut off here.
  out.resize(out.size() - out_left);
  return out;
}

void WriteStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InOutError(std::string("Standardausgabe: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t StderrColumns() {
  winsize size{};
  // Fails when standard error is no terminal; 0 therefore means "width unknown", which a terminal
  // may also report itself.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool WriteStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool StdoutAndStderrAreTheSame() {
  struct stat out {};
  struct stat err {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  // Device and inode together identify a file, so "2>&1" gives true, as do two descriptors on one
  // terminal.
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

}  // namespace tessiva::platform
