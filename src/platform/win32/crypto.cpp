#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/crypto.h"

namespace tessiva::platform {

namespace {

void Check(NTSTATUS status, const char* operation, const char* call) {
  if (BCRYPT_SUCCESS(status)) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  throw CryptoException(std::string(operation) + " failed: " + call + " returned " + code);
}

// BCrypt counts lengths in ULONG.
ULONG CheckedLength(std::size_t size, const char* operation) {
  if (size > 0xFFFFFFFFu) throw CryptoException(std::string(operation) + ": input too long");
  return static_cast<ULONG>(size);
}

// BCrypt's parameters are not const even where it only reads them.
PUCHAR Bytes(std::string_view text) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

// An HMAC key is padded with zero bytes to the hash's block, so an empty
// key and a single zero byte are the same key; BCrypt is given the latter,
// since not every version takes an HMAC without a key. The same holds for
// PBKDF2's password, which is only ever an HMAC key.
std::string_view NonEmptyKey(std::string_view key) {
  static const char kZero = 0;
  return key.empty() ? std::string_view(&kZero, 1) : key;
}

// An algorithm provider, opened on first use and kept for the program's
// life: opening one is the costly part of a hash.
class Provider {
 public:
  Provider(LPCWSTR algorithm, ULONG flags, const char* operation) {
    Check(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, flags), operation, "BCryptOpenAlgorithmProvider");
  }
  ~Provider() { BCryptCloseAlgorithmProvider(handle_, 0); }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

const Provider& Sha256Provider() {
  static const Provider provider(BCRYPT_SHA256_ALGORITHM, 0, "SHA-256");
  return provider;
}

const Provider& HmacSha256Provider() {
  static const Provider provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, "HMAC-SHA-256");
  return provider;
}

const Provider& HmacMd5Provider() {
  static const Provider provider(BCRYPT_MD5_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, "HMAC-MD5");
  return provider;
}

class Hash {
 public:
  Hash(const Provider& provider, PUCHAR secret, ULONG secret_size, const char* operation) : operation_(operation) {
    // The hash object's memory is BCrypt's own (Windows 7 and later).
    Check(BCryptCreateHash(provider.get(), &handle_, nullptr, 0, secret, secret_size, 0), operation_,
          "BCryptCreateHash");
  }
  ~Hash() { BCryptDestroyHash(handle_); }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  void Add(std::string_view data) {
    // In pieces that a ULONG can count.
    constexpr std::size_t kMostAtOnce = 1u << 30;
    do {
      const std::size_t size = std::min(kMostAtOnce, data.size());
      Check(BCryptHashData(handle_, Bytes(data), static_cast<ULONG>(size), 0), operation_, "BCryptHashData");
      data.remove_prefix(size);
    } while (!data.empty());
  }

  template <std::size_t N>
  std::array<unsigned char, N> Finish() {
    std::array<unsigned char, N> digest{};
    Check(BCryptFinishHash(handle_, digest.data(), N, 0), operation_, "BCryptFinishHash");
    return digest;
  }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
  const char* operation_;
};

template <std::size_t N>
std::array<unsigned char, N> Hmac(const Provider& provider, std::string_view key, std::string_view data,
                                  const char* operation) {
  key = NonEmptyKey(key);
  Hash hash(provider, Bytes(key), CheckedLength(key.size(), operation), operation);
  hash.Add(data);
  return hash.Finish<N>();
}

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  Hash hash(Sha256Provider(), nullptr, 0, "SHA-256");
  hash.Add(data);
  return hash.Finish<kSha256Size>();
}

Sha256Digest HmacSha256(std::string_view key, std::string_view data) {
  return Hmac<kSha256Size>(HmacSha256Provider(), key, data, "HMAC-SHA-256");
}

Md5Digest HmacMd5(std::string_view key, std::string_view data) {
  return Hmac<kMd5Size>(HmacMd5Provider(), key, data, "HMAC-MD5");
}

void Pbkdf2HmacSha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                      std::span<unsigned char> key) {
  constexpr const char* kOperation = "PBKDF2-HMAC-SHA-256";
  if (iterations == 0 || key.empty()) throw CryptoException(std::string(kOperation) + ": invalid parameters");
  password = NonEmptyKey(password);
  Check(BCryptDeriveKeyPBKDF2(HmacSha256Provider().get(), Bytes(password), CheckedLength(password.size(), kOperation),
                              Bytes(salt), CheckedLength(salt.size(), kOperation), iterations, key.data(),
                              CheckedLength(key.size(), kOperation), 0),
        kOperation, "BCryptDeriveKeyPBKDF2");
}

void FillRandom(std::span<unsigned char> buffer) {
  constexpr std::size_t kMostAtOnce = 1u << 30;
  for (std::size_t at = 0; at < buffer.size(); at += kMostAtOnce) {
    const std::size_t size = std::min(kMostAtOnce, buffer.size() - at);
    Check(BCryptGenRandom(nullptr, buffer.data() + at, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG),
          "Random bytes", "BCryptGenRandom");
  }
}

void WipeSecret(void* data, std::size_t size) noexcept {
  if (size > 0) SecureZeroMemory(data, size);
}

bool EqualInConstantTime(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // Every byte is read whatever the earlier ones were; volatile keeps the
  // compiler from ending the loop at the first difference.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace tessiva::platform
