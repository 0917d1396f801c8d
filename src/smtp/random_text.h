// Random letters and digits, for the parts of a message that must not
// repeat: its Message-ID, a lengthened boundary. The bytes come from the
// caller's source, the system's random generator in the program.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessiva::smtp {

// Fills `count` bytes with random values.
using RandomSource = std::function<void(unsigned char* bytes, std::size_t count)>;

constexpr std::string_view kLettersAndDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `count` characters of kLettersAndDigits, each equally likely (5.95 bits
// each). Raises SmtpException when the source gives almost no usable
// bytes, as a broken one would.
std::string RandomLettersAndDigits(std::size_t count, const RandomSource& random);

}  // namespace tessiva::smtp
