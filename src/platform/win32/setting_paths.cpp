#include "platform/setting_paths.h"

#include <windows.h>

#include <string>

#include "platform/win32/system_error_text.h"

namespace tessiva::platform {

std::vector<std::string> SystemSettingsPaths() {
  char buffer[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableA("APPDATA", buffer, sizeof buffer);
  if (length == 0 || length >= sizeof buffer) return {};
  std::string folder(buffer, length);
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return {folder + "Tessiva\\TESSIVA.INI"};
}

ReadabilityCheck CheckReadable(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return {Readability::kMissing, SystemErrorText(error)};
    }
    return {Readability::kUnreadable, SystemErrorText(error)};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {Readability::kNotAFile, SystemErrorText(ERROR_DIRECTORY)};
  }
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {Readability::kUnreadable, SystemErrorText(GetLastError())};
  CloseHandle(file);
  return {Readability::kReadable, ""};
}

bool ReadableByOthers(const std::string&) { return false; }

}  // namespace tessiva::platform
