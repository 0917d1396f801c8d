#include "smtp/base64_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tessiva::smtp {
namespace {

// Bit by bit, the slow way, so it shares nothing with the encoder.
std::string ReferenceBase64(const std::vector<unsigned char>& data) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bits;
  for (unsigned char byte : data) {
    for (int bit = 7; bit >= 0; --bit) bits += (byte >> bit) & 1 ? '1' : '0';
  }
  while (bits.size() % 6 != 0) bits += '0';
  std::string text;
  for (std::size_t i = 0; i < bits.size(); i += 6) text += alphabet[std::stoi(bits.substr(i, 6), nullptr, 2)];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

// The data cut into 45-byte lines, each encoded on its own.
std::vector<std::string> EncodeLines(const std::vector<unsigned char>& data) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < data.size(); at += kBase64LineBytes) {
    const std::size_t size = std::min(kBase64LineBytes, data.size() - at);
    std::string line(kBase64LineChars + 8, '#');  // '#' shows a write past the end
    const std::size_t length = EncodeBase64Line(data.data() + at, size, line.data());
    EXPECT_EQ(line.substr(length), std::string(line.size() - length, '#'));
    lines.push_back(line.substr(0, length));
  }
  return lines;
}

std::vector<std::string> ReferenceLines(const std::vector<unsigned char>& data) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < data.size(); at += kBase64LineBytes) {
    const auto end = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + kBase64LineBytes));
    lines.push_back(ReferenceBase64({data.begin() + static_cast<std::ptrdiff_t>(at), end}));
  }
  return lines;
}

TEST(Base64LineTest, KnownValues) {
  const auto encode = [](const std::string& text) {
    char line[kBase64LineChars];
    return std::string(line, EncodeBase64Line(text.data(), text.size(), line));
  };
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("M"), "TQ==");
  EXPECT_EQ(encode("Ma"), "TWE=");
  EXPECT_EQ(encode("Man"), "TWFu");
  EXPECT_EQ(encode("\xff\xfe\xfd"), "//79");  // the last two letters of the alphabet
}

TEST(Base64LineTest, LinesMatchTheReferenceForEverySize) {
  std::mt19937 random(20000303);
  for (std::size_t size : {0, 1, 2, 44, 45, 46, 90, 100, 4099}) {
    std::vector<unsigned char> data(size);
    for (auto& byte : data) byte = static_cast<unsigned char>(random());
    const std::vector<std::string> lines = EncodeLines(data);
    EXPECT_EQ(lines, ReferenceLines(data)) << size << " bytes";
    // Full lines are 60 characters; only the last may be shorter.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), kBase64LineChars);
  }
}

TEST(Base64LineTest, EveryByteValueInEveryPosition) {
  // 256 is not a multiple of 3, so each copy puts every value at another
  // place within its group of three.
  std::vector<unsigned char> data;
  for (int copy = 0; copy < 3; ++copy) {
    for (int value = 0; value < 256; ++value) data.push_back(static_cast<unsigned char>(value));
  }
  EXPECT_EQ(EncodeLines(data), ReferenceLines(data));
}

TEST(Base64LineTest, HundredBytesGiveTwoFullLinesAndAShortOne) {
  const std::vector<std::string> lines = EncodeLines(std::vector<unsigned char>(100, 0));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "AAAAAAAAAAAAAA==");
}

}  // namespace
}  // namespace tessiva::smtp
