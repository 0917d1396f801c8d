// The full-line encoders behind EncodeBase64Line and EncodeBase64Lines, one
// set per instruction set; base64_line.cpp chooses among them.
#pragma once

#include <cstddef>

namespace tessiva::smtp::base64 {

struct Kernels {
  // One full line: kBase64LineBytes bytes into kBase64LineChars characters.
  void (*line)(const unsigned char* in, char* out);
  // `count` full lines, each followed by CR LF; returns the characters written.
  std::size_t (*lines)(const unsigned char* in, std::size_t count, char* out);
};

// Null where the build has no such code (not an x86 compiler of the GNU
// family); whether the processor runs it is the caller's to check.
const Kernels* Ssse3Kernels();
const Kernels* Avx2Kernels();

}  // namespace tessiva::smtp::base64
