#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/exception.h"
#include "platform/file_error.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/win32/system_error_text.h"

namespace tessiva::platform {

namespace {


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

namespace system_files {

namespace {

// The name a handle's file has in the end, past any symbolic link; empty
// when the system cannot tell.
std::string FinalName(HANDLE handle) {
  char name[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleA(handle, name, sizeof name, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof name) return {};
  std::string result(name, length);
  // "\\?\C:\..." names a drive's file; "\\?\UNC\server\..." a share's.
  if (result.starts_with("\\\\?\\UNC\\")) return "\\" + result.substr(7);
  if (result.starts_with("\\\\?\\")) return result.substr(4);
  return result;
}

}  // namespace

bool InspectTarget(const std::string& path, Target& target, std::string& reason) {
  // Asks for no access: a device, a pipe, a folder and a file in use by
  // another program all open so, to be looked at.
  const Handle handle(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      reason = SystemErrorText(error);
      return false;
    }
    // Whatever keeps it from being made, the making tells.
    target.kind = Target::kNew;
    target.path = path;
    return true;
  }
  switch (GetFileType(handle.get())) {
    case FILE_TYPE_CHAR:  // NUL, CON, a serial port
    case FILE_TYPE_PIPE:
      target.kind = Target::kStream;
      target.path = path;
      return true;
    case FILE_TYPE_DISK: break;
    default:
      reason = "Neither a file nor a character device nor a pipe";
      return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    reason = SystemErrorText(GetLastError());
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "Is a directory";  // the system would only say "Access is denied"
    return false;
  }
  target.kind = Target::kRegular;
  target.path = path;
  // The file a symbolic link points to is replaced: the link stays.
  const DWORD own = GetFileAttributesA(path.c_str());
  if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    const std::string final_name = FinalName(handle.get());
    if (!final_name.empty()) target.path = final_name;
  }
  return true;
}

std::size_t NameLimit(const std::string& folder) {
  constexpr std::size_t kMostInName = 255;
  // The ANSI calls take a whole path of at most MAX_PATH - 1 characters.
  char full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameA(folder.empty() ? "." : folder.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return kMostInName;
  const std::size_t used = length + (full[length - 1] == '\\' ? 0 : 1);
  return used < MAX_PATH - 1 ? std::min(kMostInName, MAX_PATH - 1 - used) : kMostInName;
}

std::FILE* CreateNewFile(const std::string& path, bool& exists, std::string& reason) {
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    reason = SystemErrorText(error);
    return nullptr;
  }
  // The stream owns the handle from here on: fclose closes it.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (file == nullptr) {
    reason = "the file could not be opened as a stream";
    fd < 0 ? CloseHandle(handle) : _close(fd);
    DeleteFileA(path.c_str());
  }
  return file;
}

bool TakeModeAndOwner(std::FILE*, const Target&, std::string&) {
  // The replaced file's attributes follow in RenameReplacing; the new file
  // has the folder's permissions, as any file made there.
  return true;
}

std::FILE* OpenStream(const std::string& path, std::string& reason) {
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = SystemErrorText(GetLastError());
    return nullptr;
  }
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
    // Swapped for something else since it was looked at: left as it is.
    reason = "Not a character device or pipe any more";
    CloseHandle(handle);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (file == nullptr) {
    reason = "the device could not be opened as a stream";
    fd < 0 ? CloseHandle(handle) : _close(fd);
  }
  return file;
}

bool SyncToDisk(std::FILE* file, std::string& reason) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle)) return true;
  reason = SystemErrorText(GetLastError());
  return false;
}

bool RenameReplacing(const std::string& from, const std::string& to, std::string& reason) {
  // The replaced file's attributes go to the new one, as its mode does on
  // POSIX. A read-only file is replaced too, as a rename replaces it there:
  // the flag is lifted for the rename and put back after it either way.
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD old = GetFileAttributesA(to.c_str());
  const bool replaces = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY) == 0;
  const bool read_only = replaces && (old & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) SetFileAttributesA(to.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = SystemErrorText(GetLastError());
    if (read_only) SetFileAttributesA(to.c_str(), old);
    return false;
  }
  if (replaces && (old & kKept) != 0) SetFileAttributesA(to.c_str(), old & kKept);
  return true;
}

}  // namespace system_files

}  // namespace tessiva::platform
