// The general base64 codec that SASL's challenges and responses go
// through. Encoding any bytes gives Base64EncodedSize characters of the
// alphabet, "=" only as the last group's padding, written exactly into a
// buffer of that size; they decode back to the bytes. Decoding any text
// gives a value exactly where the targets' strict decoder does, the same
// value, and a decoded value encodes back to the text: the decoder takes
// nothing that the encoder could not have written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base64_model.h"
#include "fuzz_check.h"
#include "smtp/base64.h"

namespace {

using tessiva::fuzz::Base64SextetOf;
using tessiva::fuzz::DecodeBase64Strict;
using tessiva::smtp::Base64EncodedSize;
using tessiva::smtp::DecodeBase64;
using tessiva::smtp::EncodeBase64;

void CheckEncoding(std::string_view bytes) {
  const std::string text = EncodeBase64(bytes);
  FUZZ_CHECK(text.size() == Base64EncodedSize(bytes.size()));
  FUZZ_CHECK(text.size() == (bytes.size() + 2) / 3 * 4);
  const std::size_t padding = bytes.size() % 3 == 0 ? 0 : 3 - bytes.size() % 3;
  for (std::size_t i = 0; i < text.size(); ++i) {
    FUZZ_CHECK(i < text.size() - padding ? Base64SextetOf(text[i]) >= 0 : text[i] == '=');
  }
  FUZZ_CHECK(DecodeBase64Strict(text) == bytes);
  FUZZ_CHECK(DecodeBase64(text) == bytes);

  // The form that writes into the caller's buffer: exactly as large, so
  // that the sanitizer sees a write past it.
  const auto out = std::make_unique<char[]>(text.size());
  EncodeBase64(bytes, out.get());
  FUZZ_CHECK(std::string_view(out.get(), text.size()) == text);
}

void CheckDecoding(std::string_view text) {
  const std::optional<std::string> decoded = DecodeBase64(text);
  FUZZ_CHECK(decoded == DecodeBase64Strict(text));
  if (decoded) FUZZ_CHECK(EncodeBase64(*decoded) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckEncoding(input);
  CheckDecoding(input);
  // Texts that are nearly right, as a mutated input seldom is: the
  // encoding of the input with one character replaced by the input's
  // first byte, at a place its second byte picks.
  if (size >= 2) {
    std::string text = EncodeBase64(input.substr(2));
    if (!text.empty()) {
      text[static_cast<unsigned char>(input[1]) % text.size()] = input[0];
      CheckDecoding(text);
    }
  }
  return 0;
}
