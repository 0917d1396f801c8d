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

namespace {

// The handle behind the C runtime's standard error, which follows a
// redirection made through the runtime as well as one by the shell.
HANDLE StderrHandle() { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))); }

}  // namespace

bool StderrIsTerminal() {
  const HANDLE handle = StderrHandle();
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::size_t StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(StderrHandle(), &info) || info.dwSize.X <= 0) return 0;
  // The console wraps at its buffer's width, not its window's.
  return static_cast<std::size_t>(info.dwSize.X);
}

bool WriteStderr(std::string_view bytes) {
  const int err = _fileno(stderr);
  _setmode(err, _O_BINARY);  // the bytes exactly: text mode would add a CR before each LF
  while (!bytes.empty()) {
    const unsigned chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<unsigned>(bytes.size());
    const int n = _write(err, bytes.data(), chunk);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool StdoutAndStderrAreTheSame() {
  const auto out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  const HANDLE err = StderrHandle();
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) return false;
  if (out == err) return true;
  // Handles duplicated from one, as "2>&1" makes them, name one object: of
  // a pipe too, which tells no file identity. Windows 10 and later.
  using CompareFn = BOOL(WINAPI*)(HANDLE, HANDLE);
  static const auto compare = reinterpret_cast<CompareFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CompareObjectHandles")));
  if (compare != nullptr && compare(out, err)) return true;
  // A process has one console: two handles on it show on one screen.
  DWORD mode = 0;
  const bool out_console = GetConsoleMode(out, &mode) != 0;
  const bool err_console = GetConsoleMode(err, &mode) != 0;
  if (out_console || err_console) return out_console && err_console;
  BY_HANDLE_FILE_INFORMATION out_info{};
  BY_HANDLE_FILE_INFORMATION err_info{};
  // Elsewhere a pipe tells no file identity: two pipe handles count as two places.
  if (!GetFileInformationByHandle(out, &out_info) || !GetFileInformationByHandle(err, &err_info)) return false;
  return out_info.dwVolumeSerialNumber == err_info.dwVolumeSerialNumber &&
         out_info.nFileIndexHigh == err_info.nFileIndexHigh && out_info.nFileIndexLow == err_info.nFileIndexLow;
}

}  // namespace tessiva::platform
