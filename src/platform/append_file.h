// A file that lines are appended to by several processes at once, a line
// never torn by another's: one write per line, on a file opened for
// appending, so that the system puts each write at the end as it stands.
#pragma once

#include <string>
#include <string_view>

namespace tessiva::platform {

// The end of a line in a text file of the platform's own.
#ifdef _WIN32
inline constexpr std::string_view kFileLineEnd = "\r\n";
#else
inline constexpr std::string_view kFileLineEnd = "\n";
#endif

class AppendFile {
 public:
  // Opens the file for appending, creating it when it does not exist: on
  // Linux readable and writable by its owner alone (0600; an existing
  // file keeps its mode), on Windows with the folder's default rights.
  // Raises InOutError ("Cannot open file '<path>': <reason>").
  explicit AppendFile(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // The bytes in one write at the file's end. Raises InOutError
  // ("Cannot write file '<path>': <reason>") when it fails.
  void Append(std::string_view bytes);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace tessiva::platform
