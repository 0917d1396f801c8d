// The attachment's base64 lines. Cut as the transfer cuts them (45 bytes a
// line, the last shorter), every full line has 60 characters; cut at sizes
// the input picks (0 to 45), every line has four characters for each
// started group of three bytes. Each line decodes, by a strict decoder of
// the target's own, to exactly its bytes; the encoder reads no byte past
// the given ones and writes no character past the line it returns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "smtp/base64_line.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tessiva::smtp::EncodeBase64Line;
using tessiva::smtp::kBase64LineBytes;
using tessiva::smtp::kBase64LineChars;

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// RFC 4648 decoding that refuses anything but the one canonical form:
// whole quads, "=" only at the end, padding bits zero.
std::optional<Bytes> DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const std::size_t padding = !last ? 0 : text[at + 3] != '=' ? 0 : text[at + 2] != '=' ? 1 : 2;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int sextet = i < 4 - padding ? SextetOf(text[at + i]) : 0;
      if (sextet < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(sextet);
    }
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<unsigned char>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<unsigned char>(group));
  }
  return bytes;
}

void CheckLine(std::string_view chunk) {
  // Exactly as large as the contract says, so that the sanitizer sees any
  // access past either.
  const auto bytes = std::make_unique<unsigned char[]>(chunk.size());
  std::copy(chunk.begin(), chunk.end(), bytes.get());
  const auto line = std::make_unique<char[]>(kBase64LineChars);
  std::memset(line.get(), '#', kBase64LineChars);

  const std::size_t length = EncodeBase64Line(bytes.get(), chunk.size(), line.get());
  FUZZ_CHECK(length == (chunk.size() + 2) / 3 * 4);
  if (chunk.size() == kBase64LineBytes) FUZZ_CHECK(length == kBase64LineChars);
  for (std::size_t i = length; i < kBase64LineChars; ++i) FUZZ_CHECK(line[i] == '#');

  const std::optional<Bytes> decoded = DecodeStrict(std::string_view(line.get(), length));
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(*decoded == Bytes(chunk.begin(), chunk.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessiva::fuzz::FuzzInput input(data, size);
  if (input.TakeByte() & 1) {
    while (!input.Rest().empty()) CheckLine(input.TakeText(kBase64LineBytes));
  } else {
    while (!input.Rest().empty()) CheckLine(input.TakeText(input.TakeByte() % (kBase64LineBytes + 1)));
  }
  return 0;
}
