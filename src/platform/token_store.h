// Where OAuth tokens are kept between runs: one file per account in a
// folder of the user's own. On Linux the file is readable by its owner
// alone (folder 0700, file 0600) and a file or folder that others may read,
// or that another user owns, is refused rather than used. On Windows the
// file's content is encrypted for the user with DPAPI. A file is replaced
// whole, never rewritten in place; a lock beside it lets one run at a time
// renew the tokens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/secret_string.h"

namespace tessiva::platform {

enum class TokenStoreFailureKind {
  kUnsafe,  // others may read the file or folder, or another user owns it
  kFailed,  // the folder or file cannot be made, read or written
};

// An English text with the path; no secret.
struct TokenStoreFailure {
  TokenStoreFailureKind kind;
  std::string text;
};

// Held while tokens are read, renewed and saved; released at its end.
class TokenStoreLock {
 public:
  TokenStoreLock() = default;
  ~TokenStoreLock();
  TokenStoreLock(TokenStoreLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  TokenStoreLock& operator=(TokenStoreLock&& other) noexcept;
  TokenStoreLock(const TokenStoreLock&) = delete;
  TokenStoreLock& operator=(const TokenStoreLock&) = delete;

 private:
  friend class TokenStore;
  static constexpr std::intptr_t kNone = -1;
  explicit TokenStoreLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;
};

class TokenStore {
 public:
  // The user's folder for Tessiva's state: $XDG_STATE_HOME/tessiva, else
  // ~/.local/state/tessiva; %LOCALAPPDATA%\Tessiva on Windows.
  static std::variant<std::filesystem::path, TokenStoreFailure> DefaultFolder();

  // `name`: the account's file name without extension, made of letters,
  // digits and "._-@%" only (the caller encodes anything else).
  TokenStore(std::filesystem::path folder, std::string name);

  // Makes the folder where needed (0700) and checks it.
  std::optional<TokenStoreFailure> Prepare() const;
  // Waits until no other run holds the account's lock.
  std::variant<TokenStoreLock, TokenStoreFailure> Lock() const;
  // The content; none when nothing was saved yet.
  std::variant<std::optional<SecretString>, TokenStoreFailure> Read() const;
  // Replaces the content at once and durably.
  std::optional<TokenStoreFailure> Write(std::string_view content) const;

  std::filesystem::path File() const;

 private:
  std::filesystem::path folder_;
  std::string name_;
};

}  // namespace tessiva::platform
