// The attachment's base64 lines. Cut as the transfer cuts them (45 bytes a
// line, the last shorter), every full line has 60 characters; cut at sizes
// the input picks (0 to 45), every line has four characters for each
// started group of three bytes. Each line decodes, by the targets' own
// strict decoder, to exactly its bytes; the encoder reads no byte past
// the given ones and writes no character past the line it returns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base64_model.h"
#include "fuzz_check.h"
#include "smtp/base64_line.h"

namespace {

using tessiva::smtp::EncodeBase64Line;
using tessiva::smtp::kBase64LineBytes;
using tessiva::smtp::kBase64LineChars;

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

  const std::optional<std::string> decoded = tessiva::fuzz::DecodeBase64Strict(std::string_view(line.get(), length));
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(*decoded == chunk);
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
