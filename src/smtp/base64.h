// Base64 of any bytes, in one piece (RFC 4648, section 4: the standard
// alphabet, "=" padding, no line breaks), as SASL's challenges and
// responses use it. Attachments are encoded line by line in base64_line.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessiva::smtp {

// Four characters for each started group of three bytes.
constexpr std::size_t Base64EncodedSize(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes Base64EncodedSize(bytes.size()) characters to `out`, no
// terminating zero; for output that must go into a buffer of the caller's
// (a secret's, say).
void EncodeBase64(std::string_view bytes, char* out);
std::string EncodeBase64(std::string_view bytes);

// Strict: only the alphabet, the length a multiple of four, "=" only as the
// padding of the last group, the padding's bits zero, nothing around it
// (no blanks, no line breaks). Anything else gives no value.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace tessiva::smtp
