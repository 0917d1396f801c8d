#include "smtp/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/random_bytes.h"

namespace tessiva::smtp {
namespace {

using namespace std::string_literals;

TEST(Base64Test, Rfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(EncodeBase64(bytes), text);
    EXPECT_EQ(Base64EncodedSize(bytes.size()), text.size());
    EXPECT_EQ(DecodeBase64(text), bytes) << text;
  }
}

TEST(Base64Test, EveryByteValueRoundTripsAtEverySize) {
  EXPECT_EQ(EncodeBase64("\xfb\xff\xbf"s), "+/+/");  // the last two letters of the alphabet
  EXPECT_EQ(EncodeBase64("\0\0\0"s), "AAAA");
  std::mt19937 random(4648);
  for (std::size_t size = 0; size <= 70; ++size) {
    const std::string bytes = test::RandomBytes(random, size);
    const std::string text = EncodeBase64(bytes);
    EXPECT_EQ(text.size(), Base64EncodedSize(size));
    EXPECT_EQ(DecodeBase64(text), bytes) << text;
  }
  std::string all;
  for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
  EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
}

TEST(Base64Test, DecodingIsStrict) {
  const std::vector<std::string> invalid = {
      "Zg",           // no padding
      "Zg=",          // too little padding
      "Zm9",          // a length that is no multiple of four
      "Z===",         // three padding characters
      "====",         // padding alone
      "=Zg=",         // padding first
      "Zg==Zm8=",     // padding before the end
      "Zm=v",         // padding within a group
      "Zh==",         // padding bits that are not zero
      "Zm9=",         // likewise, one padding character
      "Zm9v YmFy",    // a blank
      "Zm9vYmFy\r\n", // a line end
      " Zm9v",
      "Zm$v",         // outside the alphabet
      "Zm-v",         // the URL-safe alphabet's
      "Zm_v",
      "Zm\xc3\xa4",   // bytes above 127
      "Zm9\0"s,       // a NUL
  };
  for (const std::string& text : invalid) EXPECT_EQ(DecodeBase64(text), std::nullopt) << text;
}

}  // namespace
}  // namespace tessiva::smtp
