#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_error.h"
#include "platform/files.h"
#include "platform/new_file.h"

namespace tessiva::platform {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadWholeFile(const std::string& path) {
  errno = 0;
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) RaiseFileError("open", path, errno);
  std::string content;
  char block[64 * 1024];
  for (;;) {
    errno = 0;
    const std::size_t count = std::fread(block, 1, sizeof block, file.get());
    content.append(block, count);
    if (count < sizeof block) {
      // A directory opens on Linux and fails only here, with EISDIR.
      if (std::ferror(file.get())) RaiseFileError("read", path, errno);
      break;
    }
  }
  return content;
}

std::uint64_t InputFile::Size() const {
  struct stat info {};
  if (file_ == nullptr) RaiseFileError("read", path_, EBADF);
  if (::fstat(::fileno(file_), &info) != 0) RaiseFileError("read", path_, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

namespace system_files {

namespace {

// Where a symbolic link that points to nothing leads in the end: a file
// made through it takes that name, as a shell's redirection would make it.
std::string FinalLinkTarget(std::string path) {
  constexpr int kMostLinks = 40;  // the system's own limit on Linux
  for (int link = 0; link < kMostLinks; ++link) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    std::string to(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), to.data(), to.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= to.size()) break;
    to.resize(static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    path = to.front() == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  return path;
}

bool IsStream(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

}  // namespace

bool InspectTarget(const std::string& path, Target& target, std::string& reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      reason = ErrnoReason(errno);
      return false;
    }
    // Nothing there (or a link to nothing): whatever keeps it from being
    // made, the making tells.
    target.kind = Target::kNew;
    target.path = FinalLinkTarget(path);
    return true;
  }
  if (S_ISREG(info.st_mode)) {
    target.kind = Target::kRegular;
    target.path = path;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // The file the link points to is replaced: the link stays a link.
      char* resolved = ::realpath(path.c_str(), nullptr);
      if (resolved == nullptr) {
        reason = ErrnoReason(errno);
        return false;
      }
      target.path = resolved;
      std::free(resolved);
    }
    target.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    target.owner = static_cast<std::uint32_t>(info.st_uid);
    target.group = static_cast<std::uint32_t>(info.st_gid);
    return true;
  }
  if (IsStream(info.st_mode)) {
    target.kind = Target::kStream;
    target.path = path;
    return true;
  }
  reason = S_ISDIR(info.st_mode) ? ErrnoReason(EISDIR) : "Neither a file nor a character device nor a FIFO";
  return false;
}

std::size_t NameLimit(const std::string& folder) {
  constexpr std::size_t kUsual = 255;
  errno = 0;
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : kUsual;
}

std::FILE* CreateNewFile(const std::string& path, bool& exists, std::string& reason) {
  // The mode the umask leaves, as for any file a program creates.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    exists = errno == EEXIST;
    reason = ErrnoReason(errno);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    reason = ErrnoReason(errno);
    ::close(fd);
    ::unlink(path.c_str());
  }
  return file;
}

bool TakeModeAndOwner(std::FILE* file, const Target& like, std::string& reason) {
  const int fd = ::fileno(file);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    reason = ErrnoReason(errno);
    return false;
  }
  // The owner first: a change of owner clears the set-user and set-group
  // bits. Only root may give a file away; a user may still give it one of
  // their groups.
  bool kept = info.st_uid == like.owner && info.st_gid == like.group;
  if (!kept) kept = ::fchown(fd, like.owner, like.group) == 0;
  if (!kept && info.st_gid != like.group) ::fchown(fd, static_cast<uid_t>(-1), like.group);
  const mode_t mode = static_cast<mode_t>(kept ? like.mode : like.mode & 0777);
  if (::fchmod(fd, mode) == 0) return true;
  reason = ErrnoReason(errno);
  return false;
}

std::FILE* OpenStream(const std::string& path, std::string& reason) {
  // A FIFO waits here for its reader, as for any writer.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = ErrnoReason(errno);
    return nullptr;
  }
  struct stat info {};
  const bool looked = ::fstat(fd, &info) == 0;
  if (!looked || !IsStream(info.st_mode)) {
    // Swapped for something else since it was looked at: left as it is.
    reason = looked ? "Not a character device or FIFO any more" : ErrnoReason(errno);
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    reason = ErrnoReason(errno);
    ::close(fd);
  }
  return file;
}

bool SyncToDisk(std::FILE* file, std::string& reason) {
  if (::fsync(::fileno(file)) == 0) return true;
  reason = ErrnoReason(errno);
  return false;
}

bool RenameReplacing(const std::string& from, const std::string& to, std::string& reason) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  reason = ErrnoReason(errno);
  return false;
}

}  // namespace system_files

}  // namespace tessiva::platform
