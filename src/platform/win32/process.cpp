#include "platform/process.h"

#include <windows.h>

#include "platform/command_line_text.h"
#include "platform/exception.h"

namespace tessiva::platform {

std::string ExecutablePath() {
  // The buffer grows until the whole path fits.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::string path(size, '\0');
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), size);
    if (n == 0) throw Exception("GetModuleFileNameA failed with error " + std::to_string(GetLastError()));
    if (n < size) {
      path.resize(n);
      return path;
    }
    if (size >= 32768) throw Exception("GetModuleFileNameA: path too long");
  }
}

std::vector<std::string> CommandLineArguments(int, char**) {
  // The C runtime's argv follows other quoting rules; the raw text is cut
  // by the program's own.
  const char* text = GetCommandLineA();
  return SplitCommandLineText(TextAfterProgramName(text != nullptr ? text : ""));
}

}  // namespace tessiva::platform
