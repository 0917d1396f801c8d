#include "platform/console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/exception.h"

namespace tessiva::platform {

std::string ToConsoleCharset(std::string_view text) {
  // ANSI to OEM, byte for byte, on a copy: the caller's text stays ANSI.
  // The counted form converts past a NUL byte as well.
  std::string oem(text);
  if (!oem.empty()) CharToOemBuffA(oem.data(), oem.data(), static_cast<DWORD>(oem.size()));
  return oem;
}

void WriteStdout(std::string_view bytes) {
  // In text mode the C runtime would turn every "\r\n" into "\r\r\n";
  // set at every write, since standard output may have been replaced.
  const int out = _fileno(stdout);
  _setmode(out, _O_BINARY);
  while (!bytes.empty()) {
    const unsigned chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<unsigned>(bytes.size());
    // Unbuffered: the bytes are with the system when it returns.
    const int n = _write(out, bytes.data(), chunk);
    if (n < 0) throw InOutError(std::string("Standardausgabe: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace tessiva::platform
