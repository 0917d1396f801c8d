// The Credential Manager's generic credentials, written here as cmdkey
// writes them (the password as UTF-16 without its zero) and read back.
#include "platform/credential.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincred.h>

#include <string>

namespace tessiva::platform {
namespace {

TEST(StoredCredential, AGenericCredentialGivesUserAndPassword) {
  std::wstring target = L"tessiva-test-credential";
  std::wstring user = L"anna@example.org";
  const std::wstring password = L"Gr\u00fc\u00dfe 42";
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<wchar_t*>(password.data()));
  credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();

  const StoredCredential read = ReadStoredCredential("tessiva-test-credential");
  CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
  EXPECT_EQ(read.outcome, CredentialOutcome::kFound) << read.error;
  EXPECT_EQ(read.user, "anna@example.org");
  EXPECT_EQ(read.password.View(), "Gr\xc3\xbc\xc3\x9f" "e 42");

  const StoredCredential gone = ReadStoredCredential("tessiva-test-credential");
  EXPECT_EQ(gone.outcome, CredentialOutcome::kNotFound);
  EXPECT_TRUE(gone.password.Empty());
}

}  // namespace
}  // namespace tessiva::platform
