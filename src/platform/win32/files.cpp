#include <windows.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/exception.h"
#include "platform/file_error.h"
#include "platform/files.h"

namespace tessiva::platform {

namespace {

// The system's own text for an error code, without its line end.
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

[[noreturn]] void RaiseSystemFileError(const char* action, const std::string& path, DWORD error) {
  RaiseFileError(action, path, SystemErrorText(error));
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string ReadWholeFile(const std::string& path) {
  // Others may read the file meanwhile, nobody may write it.
  const Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) RaiseSystemFileError("open", path, GetLastError());
  std::string content;
  char block[64 * 1024];
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(file.get(), block, sizeof block, &count, nullptr)) RaiseSystemFileError("read", path, GetLastError());
    if (count == 0) break;
    content.append(block, count);
  }
  return content;
}

std::uint64_t InputFile::Size() const {
  if (file_ == nullptr) RaiseFileError("read", path_, EBADF);
  struct _stat64 info {};
  if (_fstat64(_fileno(file_), &info) != 0) RaiseFileError("read", path_, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace tessiva::platform
