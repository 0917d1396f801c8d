// Full base64 lines with SSSE3 and AVX2. Each function carries its own
// target, so the build needs no machine flags and the program still runs on
// a processor without them; base64_line.cpp calls these only where the
// processor has the instructions.
//
// Twelve bytes make sixteen characters: a byte shuffle spreads each group
// of three bytes a b c over a 32-bit lane as b a c b, two multiplications
// move the four six-bit values into the four bytes of the lane, and a
// look-up by range turns each value into its character. A 45-byte line is
// three such blocks and a fourth over its last twelve bytes, which overlaps
// the third by one group: that group's four characters are written twice,
// alike. Every load lies within the line, so nothing past the caller's
// bytes is read.
#include "smtp/base64_kernels.h"
#include "smtp/base64_line.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define TESSIVA_BASE64_X86 1
#include <immintrin.h>
#endif

namespace tessiva::smtp::base64 {

#if TESSIVA_BASE64_X86

namespace {

static_assert(kBase64LineBytes == 45 && kBase64LineChars == 60, "the blocks below are laid out for 45-byte lines");

// The last block's load starts four bytes early (at 29, so that it ends
// with the line), and its shuffle takes bytes 4 to 15.
constexpr int kLastLoad = 29;
constexpr int kLastStore = 44;

#define TESSIVA_SSSE3 __attribute__((target("ssse3"), always_inline)) inline
#define TESSIVA_AVX2 __attribute__((target("avx2"), always_inline)) inline

TESSIVA_SSSE3 __m128i SpreadMask() { return _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10); }
TESSIVA_SSSE3 __m128i SpreadMaskFrom4() {
  return _mm_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14);
}

// Added to a six-bit value, by its range: 0-25 'A'.., 26-51 'a'.., 52-61
// '0'.., 62 '+', 63 '/'. The index is 13 for the first range, 0 for the
// second, 1 to 12 for the rest (the value less 51, saturated).
TESSIVA_SSSE3 __m128i RangeOffsets() {
  return _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
}

TESSIVA_SSSE3 __m128i Encode128(__m128i spread) {
  const __m128i high = _mm_mulhi_epu16(_mm_and_si128(spread, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
  const __m128i low = _mm_mullo_epi16(_mm_and_si128(spread, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
  const __m128i values = _mm_or_si128(high, low);
  __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
  range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
  return _mm_add_epi8(values, _mm_shuffle_epi8(RangeOffsets(), range));
}

TESSIVA_SSSE3 __m128i Load128(const unsigned char* in) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}
TESSIVA_SSSE3 void Store128(char* out, __m128i chars) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars); }

TESSIVA_SSSE3 void Ssse3Line(const unsigned char* in, char* out) {
  const __m128i spread = SpreadMask();
  Store128(out, Encode128(_mm_shuffle_epi8(Load128(in), spread)));
  Store128(out + 16, Encode128(_mm_shuffle_epi8(Load128(in + 12), spread)));
  Store128(out + 32, Encode128(_mm_shuffle_epi8(Load128(in + 24), spread)));
  Store128(out + kLastStore, Encode128(_mm_shuffle_epi8(Load128(in + kLastLoad), SpreadMaskFrom4())));
}

__attribute__((target("ssse3"))) void EncodeSsse3Line(const unsigned char* in, char* out) { Ssse3Line(in, out); }

__attribute__((target("ssse3"))) std::size_t EncodeSsse3Lines(const unsigned char* in, std::size_t count,
                                                              char* out) {
  for (std::size_t i = 0; i < count; ++i, in += kBase64LineBytes, out += kBase64WireLineChars) {
    Ssse3Line(in, out);
    out[kBase64LineChars] = '\r';
    out[kBase64LineChars + 1] = '\n';
  }
  return count * kBase64WireLineChars;
}

// The same in both 128-bit halves at once: vpshufb shuffles within each
// half, so each half has its own mask.
TESSIVA_AVX2 __m256i Encode256(__m256i spread) {
  const __m256i high =
      _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
  const __m256i low =
      _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
  const __m256i values = _mm256_or_si256(high, low);
  __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  range = _mm256_or_si256(range,
                          _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), values), _mm256_set1_epi8(13)));
  const __m256i offsets = _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0,  //
                                           71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
}

TESSIVA_AVX2 __m256i Load2x128(const unsigned char* low, const unsigned char* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Two blocks per step: bytes 0-23 into characters 0-31, then bytes 24-35
// and 33-44 into characters 32-47 and 44-59.
TESSIVA_AVX2 void Avx2Line(const unsigned char* in, char* out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i spread_last = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                               5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      Encode256(_mm256_shuffle_epi8(Load2x128(in, in + 12), spread)));
  const __m256i tail = Encode256(_mm256_shuffle_epi8(Load2x128(in + 24, in + kLastLoad), spread_last));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm256_castsi256_si128(tail));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kLastStore), _mm256_extracti128_si256(tail, 1));
}

__attribute__((target("avx2"))) void EncodeAvx2Line(const unsigned char* in, char* out) { Avx2Line(in, out); }

__attribute__((target("avx2"))) std::size_t EncodeAvx2Lines(const unsigned char* in, std::size_t count, char* out) {
  for (std::size_t i = 0; i < count; ++i, in += kBase64LineBytes, out += kBase64WireLineChars) {
    Avx2Line(in, out);
    out[kBase64LineChars] = '\r';
    out[kBase64LineChars + 1] = '\n';
  }
  return count * kBase64WireLineChars;
}

constexpr Kernels kSsse3 = {EncodeSsse3Line, EncodeSsse3Lines};
constexpr Kernels kAvx2 = {EncodeAvx2Line, EncodeAvx2Lines};

}  // namespace

const Kernels* Ssse3Kernels() { return &kSsse3; }
const Kernels* Avx2Kernels() { return &kAvx2; }

#else

const Kernels* Ssse3Kernels() { return nullptr; }
const Kernels* Avx2Kernels() { return nullptr; }

#endif

}  // namespace tessiva::smtp::base64
