/*
 * Reads and writes pins of one form, the prefix and 44 base64 characters. ParseKeyPins cuts its
 * list at semicolons, trims each piece and gives up the whole list at the first bad one. KeyPinOf
 * hashes the key and encodes the digest with the same prefix and alphabet, so pins from both can
 * be compared as plain strings.
 */
#include "platform/key_pins.h"

#include "platform/crypto.h"

namespace tessiva::platform {

namespace {

constexpr std::string_view kPrefix = "sha256//";
constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const unsigned char* data, std::size_t size) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(v >> shift) & 63];
  }
  // A digest of 32 bytes leaves 2 after ten full groups: 40 digits, then three more and one "=",
  // the 44 characters IsDigestText asks for.
  if (const std::size_t rest = size - i; rest > 0) {
    const unsigned v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The base64 of 32 bytes: 43 digits and one "=", the last digit's low two
// bits clear (else it would not be the canonical form of any digest).
bool IsDigestText(std::string_view text) {
  if (text.size() != 44 || text[43] != '=') return false;
  for (std::size_t i = 0; i < 43; ++i) {
    const char c = text[i];
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '/';
    if (!digit) return false;
  }
  // 43 digits hold 258 bits, two more than the digest: "E" (4) may stand last, "F" (5) may not.
  const std::size_t last = std::string_view(kDigits).find(text[42]);
  return (last & 3) == 0;
}

}  // namespace

std::optional<std::vector<std::string>> ParseKeyPins(std::string_view text) {
  std::vector<std::string> pins;
  while (true) {
    const std::size_t end = text.find(';');
    const std::string_view pin = Trimmed(text.substr(0, end));
    // The prefix is tested first, since substr beyond the end would throw. An empty piece fails
    // here, so a trailing ";" spoils the list.
    if (pin.substr(0, kPrefix.size()) != kPrefix || !IsDigestText(pin.substr(kPrefix.size()))) return std::nullopt;
    pins.emplace_back(pin);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pins;
}

std::string KeyPinOf(std::string_view subject_public_key_info) {
  const Sha256Digest digest = Sha256(subject_public_key_info);
  return std::string(kPrefix) + Base64(digest.data(), digest.size());
}

}  // namespace tessiva::platform
