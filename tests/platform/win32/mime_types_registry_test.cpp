#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/mime_types.h"

namespace tessiva::platform {
namespace {

// An extension of the test's own in the machine's classes, which
// HKEY_CLASSES_ROOT shows (Wine shows only those); a key of each test's
// own, as the tests run side by side.
class MimeTypesRegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!key_.empty()) RegDeleteKeyA(HKEY_LOCAL_MACHINE, key_.c_str());
  }

  // False when the test may not write there (not an administrator).
  bool SetContentType(const std::string& extension, const std::string& type) {
    key_ = "Software\\Classes\\." + extension;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      key_.clear();
      return false;
    }
    const LSTATUS set = RegSetValueExA(key, "Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(type.c_str()),
                                       static_cast<DWORD>(type.size() + 1));
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
  }

 private:
  std::string key_;
};

TEST_F(MimeTypesRegistryTest, TheRegistrysContentType) {
  if (!SetContentType("tessivatest1", "application/x-tessiva")) GTEST_SKIP() << "the machine's classes are closed";
  EXPECT_EQ(SystemContentType("tessivatest1"), "application/x-tessiva");
  EXPECT_EQ(ContentTypeOfFile("Datei.TessivaTest1"), "application/x-tessiva");
}

TEST_F(MimeTypesRegistryTest, AValueThatIsNoTypeIsPassedOver) {
  if (!SetContentType("tessivatest2", "text/plain\r\nBcc: x@example.com")) {
    GTEST_SKIP() << "the machine's classes are closed";
  }
  EXPECT_FALSE(SystemContentType("tessivatest2").has_value());
  EXPECT_EQ(ContentTypeOfFile("Datei.tessivatest2"), "application/octet-stream");
}

TEST_F(MimeTypesRegistryTest, NoKeyOfAnotherName) {
  EXPECT_FALSE(SystemContentType("tessivatest\\..\\.txt").has_value());
  EXPECT_FALSE(SystemContentType("").has_value());
}

}  // namespace
}  // namespace tessiva::platform
