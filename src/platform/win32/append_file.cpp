#include "platform/append_file.h"

#include <windows.h>

#include <string>

#include "platform/file_error.h"

namespace tessiva::platform {

namespace {

std::string SystemErrorText(DWORD error) {
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == ' ')) result.pop_back();
  return result;
}

}  // namespace

AppendFile::AppendFile(const std::string& path) : path_(path) {
  // Append rights alone: the system puts every write at the end of the
  // file as it stands then, whoever else writes it. Others may read,
  // append and remove it meanwhile.
  const HANDLE handle = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) RaiseFileError("open", path, SystemErrorText(GetLastError()));
  handle_ = handle;
}

AppendFile::~AppendFile() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

void AppendFile::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) {
      RaiseFileError("write", path_, SystemErrorText(GetLastError()));
    }
    if (written == 0) RaiseFileError("write", path_, "nothing written");
    bytes.remove_prefix(written);
  }
}

}  // namespace tessiva::platform
