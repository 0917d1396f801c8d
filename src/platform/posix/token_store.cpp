#include "platform/token_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/crypto.h"
#include "platform/environment.h"

namespace tessiva::platform {

namespace {

constexpr std::string_view kExtension = ".json";

std::string Reason() { return std::strerror(errno); }

TokenStoreFailure Failed(const std::string& what, const std::filesystem::path& path) {
  return {TokenStoreFailureKind::kFailed, what + " '" + path.string() + "': " + Reason()};
}

// Ours alone: owned by this user, nothing for the group or others.
std::optional<TokenStoreFailure> CheckOwnership(const struct stat& info, const std::filesystem::path& path) {
  if (info.st_uid != geteuid()) {
    return TokenStoreFailure{TokenStoreFailureKind::kUnsafe, "'" + path.string() + "' belongs to another user"};
  }
  if ((info.st_mode & 077) != 0) {
    return TokenStoreFailure{TokenStoreFailureKind::kUnsafe,
                             "'" + path.string() + "' may be read or changed by others (it should be " +
                                 (S_ISDIR(info.st_mode) ? "0700" : "0600") + ")"};
  }
  return std::nullopt;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

TokenStoreLock::~TokenStoreLock() {
  if (handle_ != kNone) close(static_cast<int>(handle_));  // closing releases the flock
}

TokenStoreLock& TokenStoreLock::operator=(TokenStoreLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

std::variant<std::filesystem::path, TokenStoreFailure> TokenStore::DefaultFolder() {
  // XDG: a relative value is to be ignored.
  if (const std::optional<SecretString> state = EnvironmentVariable("XDG_STATE_HOME");
      state && !state->Empty() && state->View().front() == '/') {
    return std::filesystem::path(std::string(state->View())) / "tessiva";
  }
  const std::optional<SecretString> home = EnvironmentVariable("HOME");
  if (!home || home->Empty()) {
    return TokenStoreFailure{TokenStoreFailureKind::kFailed, "neither XDG_STATE_HOME nor HOME is set"};
  }
  return std::filesystem::path(std::string(home->View())) / ".local" / "state" / "tessiva";
}

TokenStore::TokenStore(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

std::filesystem::path TokenStore::File() const { return folder_ / (name_ + std::string(kExtension)); }

std::optional<TokenStoreFailure> TokenStore::Prepare() const {
  // The parents as XDG asks (0700) where they are missing; only our own
  // folder is checked: the parents are the user's business.
  std::error_code error;
  if (folder_.has_parent_path()) {
    std::filesystem::path parent;
    for (const auto& part : folder_.parent_path()) {
      parent /= part;
      if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return Failed("Cannot create folder", parent);
    }
  }
  if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return Failed("Cannot create folder", folder_);
  struct stat info {};
  if (lstat(folder_.c_str(), &info) != 0) return Failed("Cannot read folder", folder_);
  if (!S_ISDIR(info.st_mode)) {
    return TokenStoreFailure{TokenStoreFailureKind::kUnsafe, "'" + folder_.string() + "' is not a folder"};
  }
  return CheckOwnership(info, folder_);
}

std::variant<TokenStoreLock, TokenStoreFailure> TokenStore::Lock() const {
  const std::filesystem::path path = folder_ / (name_ + ".lock");
  Descriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.Get() < 0) return Failed("Cannot open lock file", path);
  while (flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Failed("Cannot lock", path);
  }
  return TokenStoreLock(fd.Release());
}

std::variant<std::optional<SecretString>, TokenStoreFailure> TokenStore::Read() const {
  const std::filesystem::path path = File();
  Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return std::optional<SecretString>{};
    if (errno == ELOOP) {
      return TokenStoreFailure{TokenStoreFailureKind::kUnsafe, "'" + path.string() + "' is a symbolic link"};
    }
    return Failed("Cannot open file", path);
  }
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) return Failed("Cannot read file", path);
  if (!S_ISREG(info.st_mode)) {
    return TokenStoreFailure{TokenStoreFailureKind::kUnsafe, "'" + path.string() + "' is not a regular file"};
  }
  if (std::optional<TokenStoreFailure> unsafe = CheckOwnership(info, path)) return *unsafe;
  SecretString content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      WipeSecret(buffer, sizeof buffer);
      return Failed("Cannot read file", path);
    }
    if (got == 0) break;
    content.Append(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  WipeSecret(buffer, sizeof buffer);
  return std::optional<SecretString>(std::move(content));
}

std::optional<TokenStoreFailure> TokenStore::Write(std::string_view content) const {
  const std::filesystem::path path = File();
  const std::filesystem::path temporary = folder_ / (name_ + ".new");
  // Under the lock no other run writes it: a leftover is from a run that ended early.
  unlink(temporary.c_str());
  Descriptor fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.Get() < 0) return Failed("Cannot create file", temporary);
  // The umask may only take rights away; make sure of 0600 anyway.
  if (fchmod(fd.Get(), 0600) != 0 || !WriteAll(fd.Get(), content) || fsync(fd.Get()) != 0) {
    TokenStoreFailure failure = Failed("Cannot write file", temporary);
    unlink(temporary.c_str());
    return failure;
  }
  if (close(fd.Release()) != 0) {
    TokenStoreFailure failure = Failed("Cannot write file", temporary);
    unlink(temporary.c_str());
    return failure;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    TokenStoreFailure failure = Failed("Cannot replace file", path);
    unlink(temporary.c_str());
    return failure;
  }
  // The new name made durable too.
  Descriptor folder(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() >= 0) fsync(folder.Get());
  return std::nullopt;
}

}  // namespace tessiva::platform
