// DPAPI: the content encrypted for the user (CryptProtectData), so the
// file is of no use to another account or machine; a lock file held with
// LockFileEx while tokens are renewed.
#include <windows.h>
#include <dpapi.h>

#include <utility>
#include <vector>

#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/token_store.h"

namespace tessiva::platform {

namespace {

constexpr std::wstring_view kExtension = L".dat";

std::string Reason(DWORD error) { return "error " + std::to_string(error); }

// The default argument is evaluated anew at each call, so it picks up the calling thread's last
// error there. A caller that has saved the code earlier passes it instead.
TokenStoreFailure Failed(const std::string& what, const std::filesystem::path& path, DWORD error = GetLastError()) {
  return {TokenStoreFailureKind::kFailed, what + " '" + path.string() + "': " + Reason(error)};
}

struct HandleClose {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using FileHandle = std::unique_ptr<void, HandleClose>;

// Turns INVALID_HANDLE_VALUE, which is not null, into a null FileHandle, so that callers can test
// the result like a pointer. While the file is open, others may open it for reading only.
FileHandle Open(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  return FileHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace

TokenStoreLock::~TokenStoreLock() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

TokenStoreLock& TokenStoreLock::operator=(TokenStoreLock&& other) noexcept {
  // Without this test, a self-move would close the handle and then store the closed value again.
  if (this != &other) {
    if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

std::variant<std::filesystem::path, TokenStoreFailure> TokenStore::DefaultFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH + 1);
  // On success the size excludes the terminating zero; when the buffer is too small it is the size
  // needed, zero included. A value of 260 characters gives 260 and passes, one of 261 gives 262
  // and is refused. An empty value gives 0, like a missing one.
  if (size == 0 || size > MAX_PATH) {
    return TokenStoreFailure{TokenStoreFailureKind::kFailed, "LOCALAPPDATA is not set"};
  }
  return std::filesystem::path(std::wstring(buffer, size)) / L"Tessiva";
}

TokenStore::TokenStore(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {}

std::filesystem::path TokenStore::File() const {
  // The extension is appended, not replaced, so a name with a dot keeps all its parts: "a.b"
  // becomes "a.b.dat".
  return folder_ / (std::filesystem::path(name_).wstring() + std::wstring(kExtension));
}

std::optional<TokenStoreFailure> TokenStore::Prepare() const {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  // A folder that already exists is no error for create_directories.
  if (error || !std::filesystem::is_directory(folder_, error)) {
    return TokenStoreFailure{TokenStoreFailureKind::kFailed,
                             "Cannot create folder '" + folder_.string() + "': " + error.message()};
  }
  return std::nullopt;
}

std::variant<TokenStoreLock, TokenStoreFailure> TokenStore::Lock() const {
  const std::filesystem::path path = folder_ / (std::filesystem::path(name_).wstring() + L".lock");
  // Sharing for both reading and writing lets a second process open the file too and then wait at
  // LockFileEx, instead of failing here. The file stays on disk after the lock is released.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed("Cannot open lock file", path);
  OVERLAPPED whole{};
  // Without LOCKFILE_FAIL_IMMEDIATELY this call blocks until the present holder lets go. The
  // zeroed OVERLAPPED starts the range at offset 0.
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    // Saved first, since CloseHandle may replace the last error.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return Failed("Cannot lock", path, error);
  }
  // From here the returned object owns the handle, and its destructor closes it.
  return TokenStoreLock(reinterpret_cast<std::intptr_t>(handle));
}

std::variant<std::optional<SecretString>, TokenStoreFailure> TokenStore::Read() const {
  const std::filesystem::path path = File();
  FileHandle file = Open(path, GENERIC_READ, OPEN_EXISTING);
  if (!file) {
    const DWORD error = GetLastError();
    // No file means nothing is stored, which is an empty result and not a failure.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::optional<SecretString>{};
    return Failed("Cannot open file", path, error);
  }
  std::vector<BYTE> encrypted;
  BYTE buffer[4096];
  // Reads until a call succeeds with zero bytes, the end of the file: 5000 bytes arrive as 4096,
  // 904 and 0.
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return Failed("Cannot read file", path);
    if (got == 0) break;
    encrypted.insert(encrypted.end(), buffer, buffer + got);
  }
  DATA_BLOB in{static_cast<DWORD>(encrypted.size()), encrypted.data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    // A kind of its own lets the caller tell content that does not decrypt from an ordinary file
    // error.
    return TokenStoreFailure{TokenStoreFailureKind::kUnsafe,
                             "'" + path.string() + "' cannot be decrypted for this user (" +
                                 Reason(GetLastError()) + ")"};
  }
  SecretString content(std::string_view(reinterpret_cast<const char*>(out.pbData), out.cbData));
  // Must come before LocalFree, which hands the plain text's memory back without clearing it.
  WipeSecret(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return std::optional<SecretString>(std::move(content));
}

// Encrypts first, writes the result to a ".new" file beside the target, then renames it over the
// target, so a failure before the rename leaves the previous content in place.
std::optional<TokenStoreFailure> TokenStore::Write(std::string_view content) const {
  const std::filesystem::path path = File();
  const std::filesystem::path temporary = folder_ / (std::filesystem::path(name_).wstring() + L".new");
  // DATA_BLOB has no const form; CryptProtectData only reads its input.
  DATA_BLOB in{static_cast<DWORD>(content.size()), reinterpret_cast<BYTE*>(const_cast<char*>(content.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"Tessiva OAuth", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Failed("Cannot encrypt for", path);
  }
  bool written = false;
  {
    // The inner scope closes the file before the rename or deletion below, which the open handle
    // would block. CREATE_ALWAYS empties a ".new" file left from before.
    FileHandle file = Open(temporary, GENERIC_WRITE, CREATE_ALWAYS);
    DWORD count = 0;
    // The flush comes before the rename, so that the target's name never passes to data still
    // waiting in the cache.
    written = file && WriteFile(file.get(), out.pbData, out.cbData, &count, nullptr) && count == out.cbData &&
              FlushFileBuffers(file.get());
  }
  LocalFree(out.pbData);
  if (!written) {
    TokenStoreFailure failure = Failed("Cannot write file", temporary);
    DeleteFileW(temporary.c_str());
    return failure;
  }
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Built before DeleteFileW, which may change the last error.
    TokenStoreFailure failure = Failed("Cannot replace file", path);
    DeleteFileW(temporary.c_str());
    return failure;
  }
  return std::nullopt;
}

}  // namespace tessiva::platform
