/*
 * Builds the path of the settings file under the user's APPDATA folder and tells whether a path
 * can be read, with the system's words for a failure. The check asks for the attributes first,
 * which tell a missing path and a folder apart from other faults, and then opens the file for
 * real.
 */
#include "platform/setting_paths.h"

#include <windows.h>

#include <string>

namespace tessiva::platform {

namespace {

std::string SystemErrorText(DWORD error) {
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // A code the system has no text for gives length 0, and the number stands in: 99999 would become
  // "error 99999".
  std::string result = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == ' ')) result.pop_back();
  return result;
}

}  // namespace

std::vector<std::string> SystemSettingsPaths() {
  char buffer[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableA("APPDATA", buffer, sizeof buffer);
  // 0 means unset or empty; a result of the buffer's size or more is the room needed, with no
  // usable text. Going on only between the two also keeps folder.back() off an empty string.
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
    // No call has failed here, so GetLastError would tell nothing useful; the code for the text is
    // chosen by hand.
    return {Readability::kNotAFile, SystemErrorText(ERROR_DIRECTORY)};
  }
  // Sharing for writing as well lets the open succeed while another program holds the file open to
  // write.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {Readability::kUnreadable, SystemErrorText(GetLastError())};
  CloseHandle(file);
  return {Readability::kReadable, ""};
}

bool ReadableByOthers(const std::string&) { return false; }

}  // namespace tessiva::platform
