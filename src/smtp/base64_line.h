// One line of base64 (RFC 2045 alphabet, "=" padding), written into the
// caller's buffer: 45 bytes make the usual 60-character line. Full lines
// can also be encoded many at a time, each with its CR LF, straight into a
// transmit buffer.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessiva::smtp {

constexpr std::size_t kBase64LineBytes = 45;
constexpr std::size_t kBase64LineChars = 60;
// A full line as it goes out: the characters and CR LF.
constexpr std::size_t kBase64WireLineChars = kBase64LineChars + 2;

// Encodes `size` bytes (at most kBase64LineBytes) into `line`, which must
// hold kBase64LineChars characters; no terminating zero is written. Returns
// the number of characters: four for each started group of three bytes.
std::size_t EncodeBase64Line(const void* bytes, std::size_t size, char* line);

// Encodes `lines` full lines, lines * kBase64LineBytes bytes, into `out`,
// which must hold lines * kBase64WireLineChars characters: each line's 60
// characters followed by CR LF. Returns the number of characters written.
std::size_t EncodeBase64Lines(const void* bytes, std::size_t lines, char* out);

// The encoder's implementations for full lines. The fastest that the
// processor runs is chosen at the first use; tests and benchmarks choose
// each in turn to compare them.
enum class Base64Path { kPortable, kSsse3, kAvx2 };

bool Base64PathAvailable(Base64Path path);
Base64Path ActiveBase64Path();
// Chooses `path` for every later call, from any thread. Returns false, and
// changes nothing, where this processor or build lacks it.
bool UseBase64Path(Base64Path path);
std::string_view Base64PathName(Base64Path path);

}  // namespace tessiva::smtp
