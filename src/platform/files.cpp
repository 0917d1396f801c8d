#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/crypto.h"
#include "platform/exception.h"
#include "platform/file_error.h"
#include "platform/new_file.h"

namespace tessiva::platform {

namespace {

// Large reads keep the system calls few; attachments are handed out in
// 45-byte pieces.
constexpr std::size_t kInputBufferSize = 64 * 1024;
constexpr std::size_t kOutputBufferSize = 64 * 1024;

// Eight random letters and digits: a name no other writer picks by chance.
std::string RandomNamePart() {
  constexpr std::string_view kCharacters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 8> bytes{};
  FillRandom(bytes);
  std::string part;
  for (const unsigned char byte : bytes) part += kCharacters[byte % kCharacters.size()];
  return part;
}

}  // namespace

void RaiseFileError(const char* action, const std::string& path, const std::string& reason) {
  throw InOutError(std::string("Cannot ") + action + " file '" + path + "': " + reason);
}

void RaiseFileError(const char* action, const std::string& path, int error) {
  RaiseFileError(action, path, ErrnoReason(error));
}

std::string ErrnoReason(int error) { return std::strerror(error != 0 ? error : EIO); }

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

// ---- OutputFile -----------------------------------------------------------

namespace {

// Where the name part of `path` begins: past its folder.
std::size_t NameStart(const std::string& path) {
  const std::string name = ExtractFileName(path);
  return path.size() - name.size();
}

// ".<name>.tessiva-unfertig-<random>" in the folder of `path`, with the
// name cut short (never inside a UTF-8 sequence) so that the whole stays
// within `limit` bytes: a name that fits the folder gets a temporary one
// that fits too.
std::string TemporaryName(const std::string& path, std::size_t limit) {
  const std::size_t start = NameStart(path);
  std::string name = path.substr(start);
  const std::string random = RandomNamePart();
  const std::size_t fixed = 1 + OutputFile::kUnfinishedMark.size() + random.size();
  const std::size_t room = limit > fixed ? limit - fixed : 0;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return path.substr(0, start) + "." + name + std::string(OutputFile::kUnfinishedMark) + random;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  system_files::Target target;
  std::string reason;
  if (!system_files::InspectTarget(path_, target, reason)) RaiseFileError("create", path_, reason);
  if (target.kind == system_files::Target::kStream) {
    file_ = system_files::OpenStream(target.path, reason);
    if (file_ == nullptr) RaiseFileError("create", path_, reason);
    through_ = true;
  } else {
    const std::size_t limit = system_files::NameLimit(target.path.substr(0, NameStart(target.path)));
    // A name already taken, by chance or by a stale file, gives way to another.
    constexpr int kAttempts = 8;
    for (int attempt = 1;; ++attempt) {
      temporary_path_ = TemporaryName(target.path, limit);
      bool exists = false;
      file_ = system_files::CreateNewFile(temporary_path_, exists, reason);
      if (file_ != nullptr) break;
      if (!exists || attempt == kAttempts) {
        temporary_path_.clear();
        RaiseFileError("create", path_, reason);
      }
    }
    target_path_ = target.path;
    if (target.kind == system_files::Target::kRegular && !system_files::TakeModeAndOwner(file_, target, reason)) {
      Discard();
      RaiseFileError("create", path_, reason);
    }
  }
  std::setvbuf(file_, nullptr, _IOFBF, kOutputBufferSize);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Write(std::string_view bytes) {
  if (file_ == nullptr || !failure_.empty() || bytes.empty()) return;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failure_ = ErrnoReason(errno);
}

void OutputFile::Commit() {
  if (file_ == nullptr) throw std::logic_error("OutputFile::Commit: the file is committed or abandoned already");
  std::string reason;
  errno = 0;
  if (failure_.empty() && std::fflush(file_) != 0) failure_ = ErrnoReason(errno);
  // A device or a pipe has no disk to sync to (and says so).
  if (failure_.empty() && !through_ && !system_files::SyncToDisk(file_, reason)) failure_ = reason;
  std::FILE* const file = std::exchange(file_, nullptr);
  errno = 0;
  if (std::fclose(file) != 0 && failure_.empty()) failure_ = ErrnoReason(errno);
  if (failure_.empty() && !through_ && !system_files::RenameReplacing(temporary_path_, target_path_, reason)) {
    failure_ = reason;
  }
  if (!failure_.empty()) {
    Discard();
    RaiseFileError("write", path_, failure_);
  }
  temporary_path_.clear();  // it is the file itself now
}

void OutputFile::Discard() noexcept {
  // Nothing of it is wanted: a failing close or removal changes nothing
  // for the caller, and a destructor must not raise.
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
  if (!temporary_path_.empty()) std::remove(temporary_path_.c_str());
  temporary_path_.clear();
}

}  // namespace tessiva::platform
