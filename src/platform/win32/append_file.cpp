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
  // Append rights, no right to write elsewhere: the system puts every
  // write at the end of the file as it stands then, whoever else writes
  // it. Read rights for the lock below. Others may read, append and remove
  // it meanwhile.
  const HANDLE handle = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) RaiseFileError("open", path, SystemErrorText(GetLastError()));
  handle_ = handle;
}

AppendFile::~AppendFile() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

namespace {

// A byte far beyond any end the file will reach, locked by each writer
// around its write: where the system finds the end and writes there in
// two steps (Wine; some network shares), writers could otherwise take the
// same end. Readers of the file are not held up: no data lies there.
class WriterLock {
 public:
  explicit WriterLock(HANDLE file) : file_(file) {
    OVERLAPPED at = Where();
    locked_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
  }
  ~WriterLock() {
    OVERLAPPED at = Where();
    if (locked_) UnlockFileEx(file_, 0, 1, 0, &at);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  static OVERLAPPED Where() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
  }

  HANDLE file_;
  bool locked_ = false;
};

}  // namespace

void AppendFile::Append(std::string_view bytes) {
  // Without the lock (a file system that has none) the append goes on.
  const WriterLock lock(static_cast<HANDLE>(handle_));
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // At the end as it stands, said once more for the write itself: what
    // an append-only handle means, for any system that would otherwise
    // write at the handle's own position.
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), chunk, &written, &at_end)) {
      RaiseFileError("write", path_, SystemErrorText(GetLastError()));
    }
    if (written == 0) RaiseFileError("write", path_, "nothing written");
    bytes.remove_prefix(written);
  }
}

}  // namespace tessiva::platform
