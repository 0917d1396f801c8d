#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/mime_types.h"

namespace tessiva::platform {
namespace {

// The user's own classes count in HKEY_CLASSES_ROOT too, and need no
// administrator to write.
class MimeTypesRegistryTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "Software\\Classes\\.tessivatest";

  void TearDown() override { RegDeleteKeyA(HKEY_CURRENT_USER, kKey); }

  static void SetContentType(const std::string& type) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(type.c_str()),
                   static_cast<DWORD>(type.size() + 1));
    RegCloseKey(key);
  }
};

TEST_F(MimeTypesRegistryTest, TheRegistrysContentType) {
  SetContentType("application/x-tessiva");
  EXPECT_EQ(SystemContentType("tessivatest"), "application/x-tessiva");
  EXPECT_EQ(ContentTypeOfFile("Datei.TessivaTest"), "application/x-tessiva");
}

TEST_F(MimeTypesRegistryTest, AValueThatIsNoTypeIsPassedOver) {
  SetContentType("text/plain\r\nBcc: x@example.com");
  EXPECT_FALSE(SystemContentType("tessivatest").has_value());
  EXPECT_EQ(ContentTypeOfFile("Datei.tessivatest"), "application/octet-stream");
}

TEST_F(MimeTypesRegistryTest, NoKeyOfAnotherName) {
  EXPECT_FALSE(SystemContentType("tessivatest\\..\\.txt").has_value());
  EXPECT_FALSE(SystemContentType("").has_value());
}

}  // namespace
}  // namespace tessiva::platform
