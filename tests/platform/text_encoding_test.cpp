#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tessiva::platform {
namespace {

TEST(TextToUtf8, TheProgramsTextsBecomeUtf8) {
#ifdef _WIN32
  // Code page 1252: ä, ß, the euro sign and a byte with no letter of its
  // own (0x81, which Windows maps to U+0081).
  const std::string text = "\xE4" "a\xDF" "\x80" "\x81";
  const std::string utf8 = "\xC3\xA4" "a\xC3\x9F" "\xE2\x82\xAC" "\xC2\x81";
#else
  // UTF-8 already, and left exactly as it is, even where it is not valid.
  const std::string text = "\xC3\xA4" "a\xE2\x82\xAC" "\xFF";
  const std::string utf8 = text;
#endif
  EXPECT_EQ(TextToUtf8(text), utf8);
  EXPECT_EQ(SecretTextToUtf8(text).View(), utf8);
  EXPECT_EQ(TextToUtf8("plain ASCII"), "plain ASCII");
  EXPECT_EQ(TextToUtf8(""), "");
  EXPECT_TRUE(SecretTextToUtf8("").Empty());
}

}  // namespace
}  // namespace tessiva::platform
