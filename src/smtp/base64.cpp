/*
 * Converts between bytes and base64 text with two tables, the alphabet and its inverse, which is
 * computed at compile time. Both directions pass through a 24-bit group that holds three bytes or
 * four six-bit values. The string encoder sizes its result and lets the buffer encoder fill it,
 * while the decoder gives no value at the first irregularity.
 */
#include "smtp/base64.h"

#include <array>
#include <cstdint>

namespace tessiva::smtp {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeValues() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotInAlphabet);
  // Characters not set here keep 0xFF, which no six-bit value can equal; "=" is among them.
  for (std::uint8_t value = 0; value < 64; ++value) values[static_cast<unsigned char>(kAlphabet[value])] = value;
  return values;
}
constexpr std::array<std::uint8_t, 256> kValues = MakeValues();

}  // namespace

void EncodeBase64(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3, out += 4) {
    // "Man" gives 0x4D616E, whose six-bit values 19, 22, 5 and 46 become "TWFu".
    const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 0x3F];
    out[2] = kAlphabet[(group >> 6) & 0x3F];
    out[3] = kAlphabet[group & 0x3F];
  }
  // One or two bytes remain, and missing ones count as zero: "M" becomes "TQ==", "Ma" becomes
  // "TWE=".
  if (left > 0) {
    const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (left == 2 ? std::uint32_t{in[1]} << 8 : 0u);
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 0x3F];
    out[2] = left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out[3] = '=';
  }
}

std::string EncodeBase64(std::string_view bytes) {
  std::string text(Base64EncodedSize(bytes.size()), '\0');
  EncodeBase64(bytes, text.data());
  return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length is a multiple of four here, so text that is not empty has a second last character.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const std::size_t chars = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      std::uint32_t value = 0;
      if (i < chars) {
        value = kValues[static_cast<unsigned char>(text[at + i])];
        if (value == kNotInAlphabet) return std::nullopt;  // a stray "=" as well
      }
      group = group << 6 | value;
    }
    // The padding's bits must be zero, or two texts would decode alike.
    if (chars == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    // "TWE=" gives 0x4D6100 and passes; "TWF=" gives 0x4D6140 and is refused.
    if (chars == 3 && (group & 0xFF) != 0) return std::nullopt;
    bytes.push_back(static_cast<char>(group >> 16));
    if (chars > 2) bytes.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (chars > 3) bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return bytes;
}

}  // namespace tessiva::smtp
