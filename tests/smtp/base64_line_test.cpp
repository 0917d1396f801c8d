#include "smtp/base64_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/random_bytes.h"

namespace tessiva::smtp {
namespace {

using test::RandomBytes;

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
    const auto data = RandomBytes<std::vector<unsigned char>>(random, size);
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


// ---- Every implementation, forced in turn --------------------------------

constexpr Base64Path kAllPaths[] = {Base64Path::kPortable, Base64Path::kSsse3, Base64Path::kAvx2};

// Chooses a path for one test and restores the one before it.
class ForcedPath {
 public:
  explicit ForcedPath(Base64Path path) : available_(UseBase64Path(path)) {}
  ~ForcedPath() { UseBase64Path(before_); }
  bool available() const { return available_; }

 private:
  Base64Path before_ = ActiveBase64Path();
  bool available_;
};

// The bulk encoder's output for `lines` lines read at `shift` bytes into a
// heap block of exactly that size (so that a read past the end is a fault
// under the sanitizer), written `shift` characters into a buffer with
// guard characters after it, which must stay.
std::string EncodeBulk(const std::vector<unsigned char>& data, std::size_t shift) {
  const std::size_t lines = data.size() / kBase64LineBytes;
  const auto in = std::make_unique<unsigned char[]>(shift + data.size());
  std::copy(data.begin(), data.end(), in.get() + shift);
  std::string out(shift + lines * kBase64WireLineChars + 16, '#');
  const std::size_t length = EncodeBase64Lines(in.get() + shift, lines, out.data() + shift);
  EXPECT_EQ(length, lines * kBase64WireLineChars);
  EXPECT_EQ(out.substr(shift + length), std::string(16, '#')) << "written past the end";
  return out.substr(shift, length);
}

std::string JoinedWithBreaks(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST(Base64PathTest, PortableIsAlwaysThereAndTheChoiceIsAvailable) {
  EXPECT_TRUE(Base64PathAvailable(Base64Path::kPortable));
  EXPECT_TRUE(Base64PathAvailable(ActiveBase64Path()));
  for (Base64Path path : kAllPaths) {
    ForcedPath forced(path);
    EXPECT_EQ(forced.available(), Base64PathAvailable(path));
    if (forced.available()) {
      EXPECT_EQ(ActiveBase64Path(), path) << Base64PathName(path);
    }
  }
}

TEST(Base64PathTest, EveryPathMatchesTheReference) {
  std::mt19937 random(19970101);
  const std::vector<unsigned char> data = RandomBytes<std::vector<unsigned char>>(random, 200 * kBase64LineBytes + 17);
  const std::vector<unsigned char> full(data.begin(), data.end() - 17);
  for (Base64Path path : kAllPaths) {
    ForcedPath forced(path);
    if (!forced.available()) continue;
    SCOPED_TRACE(Base64PathName(path));
    EXPECT_EQ(EncodeLines(data), ReferenceLines(data));
    EXPECT_EQ(EncodeBulk(full, 0), JoinedWithBreaks(ReferenceLines(full)));
  }
}

TEST(Base64PathTest, EveryPathMatchesThePortableOneOnRandomData) {
  std::mt19937 random(20260101);
  for (std::size_t lines : {0, 1, 2, 3, 7, 16, 33, 64, 100, 1000}) {
    const std::vector<unsigned char> data = RandomBytes<std::vector<unsigned char>>(random, lines * kBase64LineBytes);
    std::string portable;
    std::vector<std::string> portable_lines;
    {
      ForcedPath forced(Base64Path::kPortable);
      portable = EncodeBulk(data, 0);
      portable_lines = EncodeLines(data);
    }
    for (Base64Path path : kAllPaths) {
      ForcedPath forced(path);
      if (!forced.available()) continue;
      // Every alignment of input and output within a vector's width.
      for (std::size_t shift = 0; shift < 32; shift += lines > 100 ? 7 : 1) {
        EXPECT_EQ(EncodeBulk(data, shift), portable)
            << Base64PathName(path) << ", " << lines << " lines, shift " << shift;
      }
      EXPECT_EQ(EncodeLines(data), portable_lines) << Base64PathName(path) << ", " << lines << " lines";
    }
  }
}

TEST(Base64PathTest, EveryPathHandlesEveryLengthOfLastLine) {
  // Single lines of every size up to a full one, each in a block of exactly
  // its size, so that reading past its end is a fault under the sanitizer.
  std::mt19937 random(5);
  for (Base64Path path : kAllPaths) {
    ForcedPath forced(path);
    if (!forced.available()) continue;
    for (std::size_t size = 0; size <= kBase64LineBytes; ++size) {
      const std::vector<unsigned char> data = RandomBytes<std::vector<unsigned char>>(random, size);
      const auto exact = std::make_unique<unsigned char[]>(size);
      std::copy(data.begin(), data.end(), exact.get());
      std::string line(kBase64LineChars + 8, '#');
      line.resize(EncodeBase64Line(exact.get(), size, line.data()));
      EXPECT_EQ(line, ReferenceBase64(data)) << Base64PathName(path) << ", " << size << " bytes";
    }
  }
}

TEST(Base64PathTest, EveryByteValueInEveryPositionOfABlock) {
  // 45 * 256 bytes in which every value stands at every offset of a line,
  // so every lane of every block sees every value.
  std::vector<unsigned char> data;
  for (int value = 0; value < 256; ++value) {
    for (std::size_t at = 0; at < kBase64LineBytes; ++at) {
      data.push_back(static_cast<unsigned char>(value + at * 97));
    }
  }
  const std::string expected = JoinedWithBreaks(ReferenceLines(data));
  for (Base64Path path : kAllPaths) {
    ForcedPath forced(path);
    if (forced.available()) {
      EXPECT_EQ(EncodeBulk(data, 3), expected) << Base64PathName(path);
    }
  }
}

}  // namespace
}  // namespace tessiva::smtp
