#include "smtp/base64_line.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tessiva::smtp {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, as they lie in memory, so that
// a group of three bytes takes two look-ups instead of four. 8 KiB: it stays
// in the first-level cache.
constexpr std::array<std::uint16_t, 4096> MakeCharPairs() {
  std::array<std::uint16_t, 4096> pairs{};
  for (unsigned value = 0; value < pairs.size(); ++value) {
    const auto first = static_cast<unsigned char>(kAlphabet[value >> 6]);
    const auto second = static_cast<unsigned char>(kAlphabet[value & 0x3F]);
    pairs[value] = static_cast<std::uint16_t>(std::endian::native == std::endian::little ? first | second << 8
                                                                                         : first << 8 | second);
  }
  return pairs;
}
constexpr std::array<std::uint16_t, 4096> kPairs = MakeCharPairs();

// Two groups (six bytes) from one eight-byte load, whose last two bytes are
// not used; the eight characters go out in one store.
inline void EncodeTwoGroups(const unsigned char* in, char* out) {
  std::uint64_t word;
  std::memcpy(&word, in, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  const std::uint64_t a = kPairs[(word >> 52) & 0xFFF];
  const std::uint64_t b = kPairs[(word >> 40) & 0xFFF];
  const std::uint64_t c = kPairs[(word >> 28) & 0xFFF];
  const std::uint64_t d = kPairs[(word >> 16) & 0xFFF];
  const std::uint64_t chars = std::endian::native == std::endian::little ? a | b << 16 | c << 32 | d << 48
                                                                         : a << 48 | b << 32 | c << 16 | d;
  std::memcpy(out, &chars, sizeof chars);
}

inline void EncodeGroup(const unsigned char* in, char* out) {
  const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
  std::memcpy(out, &kPairs[group >> 12], 2);
  std::memcpy(out + 2, &kPairs[group & 0xFFF], 2);
}

}  // namespace

std::size_t EncodeBase64Line(const void* bytes, std::size_t size, char* line) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  char* out = line;
  std::size_t left = size;
  if (left == kBase64LineBytes) {
    // The usual full line, unrolled: seven double groups and one group.
    for (int step = 0; step < 7; ++step, in += 6, out += 8) EncodeTwoGroups(in, out);
    EncodeGroup(in, out);
    return kBase64LineChars;
  }
  for (; left >= 8; left -= 6, in += 6, out += 8) EncodeTwoGroups(in, out);
  for (; left >= 3; left -= 3, in += 3, out += 4) EncodeGroup(in, out);
  if (left > 0) {
    // Bytes not present count as zero in the bits they share.
    const std::uint32_t second = left == 2 ? in[1] : 0u;
    const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (second << 8);
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 0x3F];
    out[2] = left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out[3] = '=';
    out += 4;
  }
  return static_cast<std::size_t>(out - line);
}

}  // namespace tessiva::smtp
