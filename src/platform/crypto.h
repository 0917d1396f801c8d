// Hashes, message authentication codes, key derivation and random bytes,
// all from the platform's own library (OpenSSL's libcrypto on POSIX, BCrypt
// on Windows): nothing of the algorithms is written here. Byte strings are
// passed as string views of their bytes. Every failure of the library raises
// CryptoException with the operation's name; no input is ever part of the
// text, since inputs are often secrets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/exception.h"

namespace tessiva::platform {

class CryptoException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ECryptoException"; }
};

constexpr std::size_t kSha256Size = 32;
constexpr std::size_t kMd5Size = 16;

using Sha256Digest = std::array<unsigned char, kSha256Size>;
using Md5Digest = std::array<unsigned char, kMd5Size>;

Sha256Digest Sha256(std::string_view data);
Sha256Digest HmacSha256(std::string_view key, std::string_view data);
// Only for the challenge-response login that still asks for it.
Md5Digest HmacMd5(std::string_view key, std::string_view data);

// Fills `key` (any length from 1 byte) with PBKDF2 over HMAC-SHA-256;
// `iterations` from 1 up.
void Pbkdf2HmacSha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                      std::span<unsigned char> key);

// Bytes from the system's cryptographic random source.
void FillRandom(std::span<unsigned char> buffer);

// Overwrites a buffer that held a secret in a way the compiler keeps.
void WipeSecret(void* data, std::size_t size) noexcept;

// Compares in a time that depends on the length only, so that a peer
// cannot learn how many leading bytes of its guess were right.
bool EqualInConstantTime(std::string_view a, std::string_view b) noexcept;

// The bytes of a digest as a byte string, for the next step of a
// computation (a digest as the key of the next HMAC, say).
template <std::size_t N>
std::string_view AsBytes(const std::array<unsigned char, N>& digest) {
  return {reinterpret_cast<const char*>(digest.data()), N};
}

}  // namespace tessiva::platform
