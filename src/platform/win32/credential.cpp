/*
 * Looks up a generic credential in the Windows Credential Manager and returns its user name and
 * password as UTF-8. The target name is widened to UTF-16 for the lookup, and both results are
 * converted back through a buffer that wipes itself. The system's copy of the password is wiped
 * before it is released.
 */
#include "platform/credential.h"

#include <windows.h>
#include <wincred.h>

#include <climits>
#include <string_view>

#include "platform/crypto.h"

namespace tessiva::platform {

namespace {

std::wstring Wide(std::string_view text) {
  // The conversion counts in int and fails on a length of zero, so both cases give an empty string
  // here.
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int wide_length = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (wide_length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), wide_length);
  return wide;
}

// UTF-16 to UTF-8, into a secret that wipes itself.
SecretString Utf8(const wchar_t* text, std::size_t length) {
  if (length == 0 || length > static_cast<std::size_t>(INT_MAX)) return {};
  const int n = static_cast<int>(length);
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  SecretString out(static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, text, n, out.Data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

StoredCredential ReadStoredCredential(const std::string& target) {
  StoredCredential result;
  PCREDENTIALW credential = nullptr;
  const std::wstring name = Wide(target);
  if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    // Read at once, before another system call can replace the error number.
    result.error = GetLastError();
    result.outcome = result.error == ERROR_NOT_FOUND ? CredentialOutcome::kNotFound : CredentialOutcome::kFailed;
    return result;
  }
  if (credential->UserName != nullptr) {
    const SecretString user = Utf8(credential->UserName, wcslen(credential->UserName));
    result.user = std::string(user.View());
  }
  // cmdkey keeps the password as UTF-16 without its terminating zero.
  if (credential->CredentialBlob != nullptr && credential->CredentialBlobSize >= sizeof(wchar_t)) {
    const auto* blob = reinterpret_cast<const wchar_t*>(credential->CredentialBlob);
    // The blob's size is in bytes: 10 bytes are 5 units, or 4 characters when the last unit is
    // zero. The size check above guarantees at least one unit, so the look at the last one stays
    // in bounds.
    std::size_t length = credential->CredentialBlobSize / sizeof(wchar_t);
    if (blob[length - 1] == L'\0') --length;  // one written with its zero
    result.password = Utf8(blob, length);
  }
  if (credential->CredentialBlob != nullptr) WipeSecret(credential->CredentialBlob, credential->CredentialBlobSize);
  CredFree(credential);
  result.outcome = CredentialOutcome::kFound;
  return result;
}

}  // namespace tessiva::platform
