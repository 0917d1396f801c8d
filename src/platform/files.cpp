#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/exception.h"
#include "platform/file_error.h"

namespace tessiva::platform {

namespace {

// Large reads keep the system calls few; attachments are handed out in
// 45-byte pieces.
constexpr std::size_t kInputBufferSize = 64 * 1024;

}  // namespace

void RaiseFileError(const char* action, const std::string& path, const std::string& reason) {
  throw InOutError(std::string("Cannot ") + action + " file '" + path + "': " + reason);
}

void RaiseFileError(const char* action, const std::string& path, int error) {
  RaiseFileError(action, path, std::string(std::strerror(error != 0 ? error : EIO)));
}

std::string ExtractFileName(const std::string& path) {
#ifdef _WIN32
  const std::size_t separator = path.find_last_of("\\:/");
#else
  const std::size_t separator = path.find_last_of('/');
#endif
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

InputFile::~InputFile() {
  // Nothing was written, so a failing close loses nothing; a destructor
  // must not raise.
  if (file_ != nullptr) std::fclose(file_);
}

void InputFile::Open(const std::string& path) {
  Close();
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) RaiseFileError("open", path, errno);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<unsigned char[]>(kInputBufferSize);
  file_ = file;
  path_ = path;
  begin_ = end_ = 0;
  position_ = 0;
  at_end_ = false;
}

std::size_t InputFile::Read(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t copied = 0;
  // Only the end of the file makes a short read, so every line but the
  // last gets its full count of bytes.
  while (copied < size) {
    if (begin_ == end_) {
      if (at_end_) break;
      Fill();
      continue;
    }
    const std::size_t piece = std::min(size - copied, end_ - begin_);
    std::memcpy(out + copied, buffer_.get() + begin_, piece);
    begin_ += piece;
    copied += piece;
  }
  position_ += copied;
  return copied;
}

bool InputFile::Eof() {
  while (begin_ == end_ && !at_end_) Fill();
  return begin_ == end_;
}

std::span<const unsigned char> InputFile::ReadAhead() {
  while (begin_ == end_ && !at_end_) Fill();
  return {buffer_.get() + begin_, end_ - begin_};
}

void InputFile::Skip(std::size_t size) {
  const std::size_t skipped = std::min(size, end_ - begin_);
  begin_ += skipped;
  position_ += skipped;
}

void InputFile::Close() {
  if (file_ == nullptr) return;
  std::FILE* file = file_;
  file_ = nullptr;
  begin_ = end_ = 0;
  at_end_ = false;
  errno = 0;
  if (std::fclose(file) != 0) RaiseFileError("close", path_, errno);
}

void InputFile::Fill() {
  if (file_ == nullptr) RaiseFileError("read", path_, EBADF);
  errno = 0;
  const std::size_t count = std::fread(buffer_.get(), 1, kInputBufferSize, file_);
  if (count < kInputBufferSize) {
    if (std::ferror(file_)) RaiseFileError("read", path_, errno);
    at_end_ = true;
  }
  begin_ = 0;
  end_ = count;
}

}  // namespace tessiva::platform
