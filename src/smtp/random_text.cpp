#include "smtp/random_text.h"

#include <array>

#include "smtp/smtp_exception.h"

namespace tessiva::smtp {

std::string RandomLettersAndDigits(std::size_t count, const RandomSource& random) {
  // 248 is the largest multiple of 62 in a byte: the bytes above it are
  // dropped, so that no character comes up more often than another.
  constexpr unsigned kUsable = 256 / kLettersAndDigits.size() * kLettersAndDigits.size();
  std::string text;
  text.reserve(count);
  std::array<unsigned char, 64> bytes;
  // A real source drops one byte in 32; a broken one shows here.
  for (int round = 0; text.size() < count; ++round) {
    if (round == 1000) throw SmtpException("The random source gives no usable bytes");
    random(bytes.data(), bytes.size());
    for (const unsigned char byte : bytes) {
      if (byte < kUsable && text.size() < count) text += kLettersAndDigits[byte % kLettersAndDigits.size()];
    }
  }
  return text;
}

}  // namespace tessiva::smtp
