// One line of base64 (RFC 2045 alphabet, "=" padding), written into the
// caller's buffer: 45 bytes make the usual 60-character line.
#pragma once

#include <cstddef>

namespace tessiva::smtp {

constexpr std::size_t kBase64LineBytes = 45;
constexpr std::size_t kBase64LineChars = 60;

// Encodes `size` bytes (at most kBase64LineBytes) into `line`, which must
// hold kBase64LineChars characters; no terminating zero is written. Returns
// the number of characters: four for each started group of three bytes.
std::size_t EncodeBase64Line(const void* bytes, std::size_t size, char* line);

}  // namespace tessiva::smtp
