/*
 * Compares the platform's hashes, HMACs and key derivation with published values, and checks the
 * random bytes, the comparison and the wiping of secrets by their effect. Results are turned into
 * lower-case hex by Hex, so that they can stand beside the expected texts and a failure can be
 * read. Repeat and Counting build the keys and data that would be long to write out.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessiva::platform {
namespace {

std::string Hex(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    // A plain char may be signed, and a negative value shifted right would give a negative index
    // into kDigits. As unsigned, the byte 0xFC gives 15 and 12, thus "fc".
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

template <std::size_t N>
std::string Hex(const std::array<unsigned char, N>& digest) {
  return Hex(AsBytes(digest));
}

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

// Both ends are included: Counting(1, 25) gives the 25 bytes 0x01 to 0x19. The counter is an int,
// so the loop would also end for a last value of 255, which a byte counter could never pass.
std::string Counting(int from, int to) {
  std::string bytes;
  for (int value = from; value <= to; ++value) bytes += static_cast<char>(value);
  return bytes;
}

TEST(CryptoTest, Sha256KnownValues) {
  EXPECT_EQ(Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A long input, so that the state has to be carried over many blocks of 64 bytes.
  EXPECT_EQ(Hex(Sha256(Repeat('a', 1'000'000))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// One row serves both hashes with the same data. The key stands twice because the two RFCs use
// keys of different lengths, and sha256 may hold only the beginning of the digest.
struct HmacCase {
  std::string key;
  std::string data;
  std::string sha256;  // RFC 4231, cases 1 to 7
  std::string md5;     // RFC 2202, cases 1 to 7 (whose keys differ in length)
  std::string md5_key;
};

TEST(CryptoTest, HmacVectorsOfTheRfcs) {
  const std::string long_data =
      "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
      "hashed before being used by the HMAC algorithm.";
  const std::vector<HmacCase> cases = {
      {Repeat('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "9294727a3638bb1c13f48ef8158bfc9d", Repeat('\x0b', 16)},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "750c783e6ab0b503eaa86e310a5db738", "Jefe"},
      {Repeat('\xaa', 20), Repeat('\xdd', 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "56be34521d144c88dbb8c733f0e8b3f6", Repeat('\xaa', 16)},
      {Counting(1, 25), Repeat('\xcd', 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "697eaf0aca3a3aea3a75164746ffaa79", Counting(1, 25)},
      // RFC 4231 gives only the first 128 bits of this one.
      {Repeat('\x0c', 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b", "56461ef2342edc00f9bab995690efd4c",
       Repeat('\x0c', 16)},
      {Repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd",
       Repeat('\xaa', 80)},
  };
  for (const HmacCase& c : cases) {
    SCOPED_TRACE(c.data);
    // Only as many digits are compared as the row has: 32 for the truncated case, which are its
    // 128 bits, and all 64 for the others.
    EXPECT_EQ(Hex(HmacSha256(c.key, c.data)).substr(0, c.sha256.size()), c.sha256);
    EXPECT_EQ(Hex(HmacMd5(c.md5_key, c.data)), c.md5);
  }
  // The last case stands outside the table because its data differs between the two RFCs, while a
  // row has one data for both. Its keys of 131 and 80 bytes are longer than the 64-byte block and
  // are hashed first.
  EXPECT_EQ(Hex(HmacSha256(Repeat('\xaa', 131), long_data)),
            "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2");
  EXPECT_EQ(Hex(HmacMd5(Repeat('\xaa', 80),
                        "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data")),
            "6f630fad67cda0ee1fb1f562db3aa53e");
}

TEST(CryptoTest, HmacWithAnEmptyKey) {
  // An empty password is a key of no bytes, which not every library takes
  // as it comes.
  EXPECT_EQ(Hex(HmacSha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(Hex(HmacMd5("", "")), "74e6f7298a9c2d168935f58c001bad88");
}

TEST(CryptoTest, Pbkdf2HmacSha256Vectors) {
  struct Case {
    std::string password;
    std::string salt;
    std::uint32_t iterations;
    std::string key;
  };
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes: "pass\0word"s has 9 bytes, while a string made from the bare
  // literal would end after "pass".
  const std::vector<Case> cases = {
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      // Longer than one block of output; NUL bytes within.
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {"pass\0word"s, "sa\0lt"s, 4096, "89b69d0516f829893c696226650a8687"},
      // RFC 7914, section 11.
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
      {"", "salt", 1, "f135c27993baf98773c5cdb40a5706ce6a345cde61b000a67858650cd6a324d7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password + " " + std::to_string(c.iterations));
    // The size of the buffer decides how much key is derived, so it is taken from the expected
    // text: 80 digits ask for 40 bytes, which is one SHA-256 block of 32 and part of a second, and
    // 32 digits ask for only 16.
    std::vector<unsigned char> key(c.key.size() / 2);
    Pbkdf2HmacSha256(c.password, c.salt, c.iterations, key);
    EXPECT_EQ(Hex({reinterpret_cast<const char*>(key.data()), key.size()}), c.key);
  }
}

// The two refusals are tested apart, each with the other argument valid, so that neither can hide
// the other.
TEST(CryptoTest, Pbkdf2RefusesNoIterationsAndNoKey) {
  std::vector<unsigned char> key(32);
  EXPECT_THROW(Pbkdf2HmacSha256("password", "salt", 0, key), CryptoException);
  EXPECT_THROW(Pbkdf2HmacSha256("password", "salt", 1, std::span<unsigned char>()), CryptoException);
}

TEST(CryptoTest, RandomBytesFillTheBufferAndDiffer) {
  // Both buffers begin as zeros, so a call that leaves its buffer untouched fails the comparison
  // with zeros below.
  std::vector<unsigned char> first(64, 0);
  std::vector<unsigned char> second(64, 0);
  FillRandom(first);
  FillRandom(second);
  // The odds of either failing by chance are 2^-512.
  EXPECT_NE(first, std::vector<unsigned char>(64, 0));
  EXPECT_NE(first, second);
  FillRandom(std::span<unsigned char>());  // nothing asked, nothing done
}

// The unequal pairs differ in the last byte, in the first byte, and in length with an equal
// beginning. An empty text equals only another empty one.
TEST(CryptoTest, ConstantTimeComparison) {
  EXPECT_TRUE(EqualInConstantTime("", ""));
  EXPECT_TRUE(EqualInConstantTime("abc", "abc"));
  EXPECT_FALSE(EqualInConstantTime("abc", "abd"));
  EXPECT_FALSE(EqualInConstantTime("abc", "xbc"));
  EXPECT_FALSE(EqualInConstantTime("abc", "ab"));
  EXPECT_FALSE(EqualInConstantTime("", "a"));
}

TEST(CryptoTest, WipeSecretZeroesTheBuffer) {
  char buffer[] = "pencil";
  WipeSecret(buffer, sizeof buffer);
  // The buffer has 7 bytes, the 6 letters and the closing NUL. Both strings are given that length,
  // so every byte is compared and not just those up to the first NUL.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
  WipeSecret(nullptr, 0);
}

}  // namespace
}  // namespace tessiva::platform
