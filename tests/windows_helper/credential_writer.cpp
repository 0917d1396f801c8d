// Writes a generic credential as `cmdkey /generic:target /user:user
// /pass:password` does (the password UTF-16, without its zero), for the
// tests that run tessiva.exe under the same Wine prefix.
// credential_writer target user password   (UTF-8 arguments)
// credential_writer /delete target
#include <windows.h>
#include <wincred.h>

#include <cstdio>
#include <string>

namespace {

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "/delete") {
    return CredDeleteW(Wide(argv[2]).c_str(), CRED_TYPE_GENERIC, 0) ? 0 : 1;
  }
  if (argc != 4) return 2;
  std::wstring target = Wide(argv[1]);
  std::wstring user = Wide(argv[2]);
  std::wstring password = Wide(argv[3]);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(password.data());
  credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0)) {
    std::fprintf(stderr, "CredWriteW: %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
