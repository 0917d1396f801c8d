/*
 * Lists where settings files may lie, the system's before the user's, and tells whether a path can
 * be read, by opening it rather than judging its mode bits.
 */
#include "platform/setting_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_error.h"

namespace tessiva::platform {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::vector<std::string> SystemSettingsPaths() {
  std::vector<std::string> paths = {"/etc/tessiva/tessiva.ini"};
  std::string config = Variable("XDG_CONFIG_HOME");
  // A relative value is to be ignored, as the base directory rules have it.
  if (config.empty() || config.front() != '/') {
    const std::string home = Variable("HOME");
    // With HOME=/home/u the user's file is /home/u/.config/tessiva/tessiva.ini; without a usable
    // variable only the system path is listed.
    config = home.empty() ? "" : home + "/.config";
  }
  if (!config.empty()) paths.push_back(config + "/tessiva/tessiva.ini");
  return paths;
}

ReadabilityCheck CheckReadable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    // ENOTDIR means a plain file stands where the path needs a directory, so nothing can exist
    // there.
    if (error == ENOENT || error == ENOTDIR) return {Readability::kMissing, ErrnoReason(error)};
    return {Readability::kUnreadable, ErrnoReason(error)};
  }
  if (S_ISDIR(info.st_mode)) return {Readability::kNotAFile, ErrnoReason(EISDIR)};
  // Non-blocking, so that a FIFO nobody writes does not hold the check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {Readability::kUnreadable, ErrnoReason(errno)};
  ::close(fd);
  return {Readability::kReadable, ""};
}

bool ReadableByOthers(const std::string& path) {
  struct stat info {};
  // Mode 0640 gives true and 0600 false; a failed stat also gives false.
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace tessiva::platform
