// Files: existence, whole-file reads, and the buffered reader that
// attachments are encoded from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

namespace tessiva::platform {

// True when a regular file (not a directory) of that name exists.
bool FileExists(const std::string& path);

// The whole file, opened for reading only and shared for reading alone.
// Raises InOutError when it cannot be opened or read.
std::string ReadWholeFile(const std::string& path);

// The name part of a path: what follows the last path separator of the
// platform ("/" on POSIX; backslash, colon and "/" on Windows).
std::string ExtractFileName(const std::string& path);

// A file read in large blocks, handed out in small pieces.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Raises InOutError with the reason when it cannot be opened.
  void Open(const std::string& path);
  // Copies up to `size` bytes; returns the count (0 at the end). Raises
  // InOutError when reading fails.
  std::size_t Read(void* buffer, std::size_t size);
  bool Eof();
  // The bytes read ahead and not handed out yet, without a copy; when none
  // is left, the next block is read first, so it is empty only at the end.
  // Valid until the next call; Skip hands out the first `size` of them.
  // Raises InOutError when reading fails.
  std::span<const unsigned char> ReadAhead();
  void Skip(std::size_t size);
  // The bytes Read and Skip have handed out since Open.
  std::uint64_t Position() const { return position_; }
  // The file's size now, as the system tells it. Raises InOutError.
  std::uint64_t Size() const;
  // Raises InOutError when closing fails. Closing a closed file does nothing.
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Path() const { return path_; }

 private:
  void Fill();

  std::FILE* file_ = nullptr;
  std::string path_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t position_ = 0;
  bool at_end_ = false;
};

}  // namespace tessiva::platform
