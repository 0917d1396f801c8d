// The remote-access service on the system's rasapi32.dll. What a missing
// entry gives differs between systems (Windows: 623; Wine's service dials
// nothing at all), so these tests hold to what every system must give.
#include "platform/remote_access.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tessiva::platform {
namespace {

RASDIALPARAMSA MissingEntry() {
  RASDIALPARAMSA params{};
  params.dwSize = sizeof params;
  std::strcpy(params.szEntryName, "Tessiva-Test-GibtEsNicht");
  return params;
}

TEST(WindowsRemoteAccess, DialingAMissingEntryFailsWithTheServicesCode) {
  RemoteAccessService& service = PlatformRemoteAccess();
  RASDIALPARAMSA params = MissingEntry();
  // Either call may be the one that finds the entry missing.
  std::uint32_t code = service.GetEntryDialParams(params);
  HRASCONN handle = kNoConnection;
  if (code == 0) code = service.Dial(params, nullptr, handle);
  EXPECT_NE(code, 0u);
  if (handle != kNoConnection) service.HangUp(handle);
}

TEST(WindowsRemoteAccess, ErrorTextIsEmptyWhereTheServiceHasNone) {
  RemoteAccessService& service = PlatformRemoteAccess();
  char text[100];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(service.ErrorString(623, text, 0), 87u);  // no room even for the NUL
  const std::uint32_t result = service.ErrorString(623, text, sizeof text);
  if (result == 0) {
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_LT(std::strlen(text), sizeof text);
  } else {
    EXPECT_STREQ(text, "");
  }
}

}  // namespace
}  // namespace tessiva::platform
