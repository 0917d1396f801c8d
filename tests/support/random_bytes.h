// Bytes of every value for the data under test (attachments, encoder
// input), the same on every platform for the same seed, so that a failure
// can be run again.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace tessiva::test {

// The next `size` bytes of `random`, in a std::string or in another
// container of char-sized bytes.
template <class Bytes = std::string>
Bytes RandomBytes(std::mt19937& random, std::size_t size) {
  Bytes bytes(size, 0);
  for (auto& byte : bytes) byte = static_cast<typename Bytes::value_type>(random());
  return bytes;
}

// `size` bytes of their own for each seed.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  return RandomBytes(random, size);
}

}  // namespace tessiva::test
