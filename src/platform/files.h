// Files: existence, whole-file reads, the buffered reader that
// attachments are encoded from, and a file written whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

// The file a whole message goes to, by what its name stands for:
// - nothing yet, or a regular file: the bytes go to a new file beside it,
//   named ".<name>.tessiva-unfertig-<8 letters or digits>" (the name cut
//   short where the folder's limit asks), which takes the name in Commit
//   and then has the mode and owner of the file it replaced. Until then,
//   and after any failure, `path` is as it was and no temporary file is
//   left behind. A symbolic link stays: the file it points to is replaced.
// - a character device (a terminal, /dev/null, NUL), a FIFO or a pipe:
//   written straight into, as a shell's redirection would.
// - anything else (a folder, a block device): refused.
//
//   OutputFile file(path);
//   file.Write(bytes);  // as often as needed
//   file.Commit();
class OutputFile {
 public:
  // What marks the temporary name.
  static constexpr std::string_view kUnfinishedMark = ".tessiva-unfertig-";

  // Raises InOutError ("Cannot create file '<path>': <reason>") when the
  // name cannot be written to or the file cannot be made: a folder that
  // does not exist, no right to write there, a folder in its place.
  explicit OutputFile(std::string path);
  // Without Commit the temporary file is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Buffered. A failure is kept and raised by Commit; what is written after
  // it is dropped.
  void Write(std::string_view bytes);
  // Whether a Write has failed.
  bool Failed() const { return !failure_.empty(); }
  // Writes what is buffered, makes it durable and gives the file its name
  // (a stream is only flushed). Raises InOutError ("Cannot write file
  // '<path>': <reason>") when that or an earlier Write failed; the
  // temporary file is removed then.
  void Commit();
  // Gives up: the temporary file goes now. Commit is not possible after it.
  void Abandon() noexcept { Discard(); }
  const std::string& Path() const { return path_; }
  // Whether the bytes go straight into a device or FIFO.
  bool WritesThrough() const { return through_; }
  // The temporary file's name while it is there, else empty.
  const std::string& TemporaryPath() const { return temporary_path_; }

 private:
  void Discard() noexcept;

  std::string path_;
  std::string target_path_;     // what the temporary file replaces
  std::string temporary_path_;  // empty when writing through
  bool through_ = false;
  std::FILE* file_ = nullptr;
  std::string failure_;  // the reason of the first failed write; empty: none
};

}  // namespace tessiva::platform
