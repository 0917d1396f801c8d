#include "smtp/base64_line.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "smtp/base64_kernels.h"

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

// The usual full line, unrolled: seven double groups and one group.
void EncodePortableLine(const unsigned char* in, char* out) {
  for (int step = 0; step < 7; ++step, in += 6, out += 8) EncodeTwoGroups(in, out);
  EncodeGroup(in, out);
}

std::size_t EncodePortableLines(const unsigned char* in, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i, in += kBase64LineBytes, out += kBase64WireLineChars) {
    EncodePortableLine(in, out);
    out[kBase64LineChars] = '\r';
    out[kBase64LineChars + 1] = '\n';
  }
  return count * kBase64WireLineChars;
}

constexpr base64::Kernels kPortableKernels = {EncodePortableLine, EncodePortableLines};

const base64::Kernels* KernelsOf(Base64Path path) {
  switch (path) {
    case Base64Path::kPortable:
      return &kPortableKernels;
    case Base64Path::kSsse3:
      return base64::Ssse3Kernels();
    case Base64Path::kAvx2:
      return base64::Avx2Kernels();
  }
  return nullptr;
}

// The choice, made at the first use; a relaxed load per call, since every
// set of kernels gives the same bytes.
std::atomic<const base64::Kernels*> active_kernels{nullptr};

const base64::Kernels& Active() {
  const base64::Kernels* kernels = active_kernels.load(std::memory_order_relaxed);
  if (kernels == nullptr) {
    for (Base64Path path : {Base64Path::kAvx2, Base64Path::kSsse3, Base64Path::kPortable}) {
      if (Base64PathAvailable(path)) {
        kernels = KernelsOf(path);
        break;
      }
    }
    active_kernels.store(kernels, std::memory_order_relaxed);
  }
  return *kernels;
}

}  // namespace

bool Base64PathAvailable(Base64Path path) {
  if (KernelsOf(path) == nullptr) return false;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  __builtin_cpu_init();  // cheap, and needed where this runs before the constructors
  if (path == Base64Path::kSsse3) return __builtin_cpu_supports("ssse3");
  // The library's test includes whether the system saves the wide registers.
  if (path == Base64Path::kAvx2) return __builtin_cpu_supports("avx2");
#endif
  return true;
}

Base64Path ActiveBase64Path() {
  const base64::Kernels* kernels = &Active();
  for (Base64Path path : {Base64Path::kSsse3, Base64Path::kAvx2}) {
    if (kernels == KernelsOf(path)) return path;
  }
  return Base64Path::kPortable;
}

bool UseBase64Path(Base64Path path) {
  if (!Base64PathAvailable(path)) return false;
  active_kernels.store(KernelsOf(path), std::memory_order_relaxed);
  return true;
}

std::string_view Base64PathName(Base64Path path) {
  switch (path) {
    case Base64Path::kPortable:
      return "portable";
    case Base64Path::kSsse3:
      return "ssse3";
    case Base64Path::kAvx2:
      return "avx2";
  }
  return "?";
}

std::size_t EncodeBase64Lines(const void* bytes, std::size_t lines, char* out) {
  return Active().lines(static_cast<const unsigned char*>(bytes), lines, out);
}

std::size_t EncodeBase64Line(const void* bytes, std::size_t size, char* line) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  if (size == kBase64LineBytes) {
    Active().line(in, line);
    return kBase64LineChars;
  }
  // A short line, the last of a file: once per attachment, so the portable
  // code serves.
  char* out = line;
  std::size_t left = size;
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
