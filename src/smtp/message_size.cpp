/*
 * Computes encoded sizes by arithmetic alone and detects 8-bit text.
 */
#include "smtp/message_size.h"

#include "smtp/base64_line.h"

namespace tessiva::smtp {

std::uint64_t Base64LinesSize(std::uint64_t file_size) {
  if (file_size == 0) return 2;  // the empty line alone
  const std::uint64_t full_lines = file_size / kBase64LineBytes;
  const std::uint64_t rest = file_size % kBase64LineBytes;
  std::uint64_t bytes = full_lines * kBase64WireLineChars;
  // A started group of 3 bytes takes 4 characters: 10 left over give 16, plus CR LF 18.
  if (rest > 0) bytes += (rest + 2) / 3 * 4 + 2;
  return bytes;
}

bool HasEightBitBytes(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative without the cast.
    if (static_cast<unsigned char>(c) > 127) return true;
  }
  return false;
}

}  // namespace tessiva::smtp
