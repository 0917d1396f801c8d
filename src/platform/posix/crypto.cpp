#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace tessiva::platform {

namespace {

// The operation and the library's reason; the queue of errors is emptied so
// that a later failure does not report this one's reason.
[[noreturn]] void RaiseCryptoError(const char* operation) {
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  std::string text = std::string(operation) + " failed";
  if (error != 0) {
    char reason[256];
    ERR_error_string_n(error, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  throw CryptoException(text);
}

// OpenSSL counts key, password and salt lengths in int.
int CheckedLength(std::size_t size, const char* operation) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw CryptoException(std::string(operation) + ": input too long");
  return static_cast<int>(size);
}

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

template <std::size_t N>
std::array<unsigned char, N> Hmac(const EVP_MD* md, std::string_view key, std::string_view data,
                                  const char* operation) {
  std::array<unsigned char, N> digest{};
  unsigned int length = 0;
  // A null key pointer would mean "reuse the previous key" to some of
  // OpenSSL's paths; an empty key points at a byte that is not read.
  static const unsigned char kNoKey = 0;
  const unsigned char* key_bytes = key.empty() ? &kNoKey : Bytes(key);
  if (HMAC(md, key_bytes, CheckedLength(key.size(), operation), Bytes(data), data.size(), digest.data(), &length) ==
          nullptr ||
      length != N) {
    RaiseCryptoError(operation);
  }
  return digest;
}

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    RaiseCryptoError("SHA-256");
  }
  return digest;
}

Sha256Digest HmacSha256(std::string_view key, std::string_view data) {
  return Hmac<kSha256Size>(EVP_sha256(), key, data, "HMAC-SHA-256");
}

Md5Digest HmacMd5(std::string_view key, std::string_view data) {
  return Hmac<kMd5Size>(EVP_md5(), key, data, "HMAC-MD5");
}

void Pbkdf2HmacSha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                      std::span<unsigned char> key) {
  constexpr const char* kOperation = "PBKDF2-HMAC-SHA-256";
  if (iterations == 0 || iterations > static_cast<std::uint32_t>(INT_MAX) || key.empty()) {
    throw CryptoException(std::string(kOperation) + ": invalid parameters");
  }
  static const char kNoPassword = 0;
  const char* password_bytes = password.empty() ? &kNoPassword : password.data();
  if (PKCS5_PBKDF2_HMAC(password_bytes, CheckedLength(password.size(), kOperation), Bytes(salt),
                        CheckedLength(salt.size(), kOperation), static_cast<int>(iterations), EVP_sha256(),
                        CheckedLength(key.size(), kOperation), key.data()) != 1) {
    RaiseCryptoError(kOperation);
  }
}

// The kernel's source itself: OpenSSL's generator, set up for the few bytes
// of a Message-ID, would cost a send that needs no TLS some 2 MiB of memory.
void FillRandom(std::span<unsigned char> buffer) {
  for (std::size_t at = 0; at < buffer.size();) {
    const ssize_t got = getrandom(buffer.data() + at, buffer.size() - at, 0);
    if (got < 0) {
      if (errno == EINTR) continue;  // a signal before any byte came
      throw CryptoException(std::string("Random bytes failed: ") + std::strerror(errno));
    }
    at += static_cast<std::size_t>(got);
  }
}

void WipeSecret(void* data, std::size_t size) noexcept {
  if (size > 0) OPENSSL_cleanse(data, size);
}

bool EqualInConstantTime(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace tessiva::platform
