#include "smtp/base64_line.h"

namespace tessiva::smtp {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::size_t EncodeBase64Line(const void* bytes, std::size_t size, char* line) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  char* out = line;
  std::size_t left = size;
  for (; left >= 3; left -= 3, in += 3, out += 4) {
    const unsigned group = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 0x3F];
    out[2] = kAlphabet[(group >> 6) & 0x3F];
    out[3] = kAlphabet[group & 0x3F];
  }
  if (left > 0) {
    // Bytes not present count as zero in the bits they share.
    const unsigned second = left == 2 ? in[1] : 0u;
    const unsigned group = (unsigned{in[0]} << 16) | (second << 8);
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 0x3F];
    out[2] = left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out[3] = '=';
    out += 4;
  }
  return static_cast<std::size_t>(out - line);
}

}  // namespace tessiva::smtp
