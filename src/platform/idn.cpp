#include "platform/idn.h"

#include <algorithm>

namespace tessiva::platform {

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

namespace {

constexpr std::size_t kMaxLabelOctets = 63;
constexpr std::size_t kMaxDomainOctets = 253;

constexpr bool IsHostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Letters, digits, hyphens and underscores in labels of at most 63 octets
// that neither begin nor end with a hyphen; at most 253 octets, a final
// dot not counted. Checked on what the system gives too: whatever the
// system, nothing else reaches the envelope.
bool IsAsciiDomain(std::string_view domain) {
  if (domain.size() > 1 && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty() || domain.size() > kMaxDomainOctets) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    const std::string_view label = domain.substr(start, end - start);
    if (label.empty() || label.size() > kMaxLabelOctets || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), IsHostNameCharacter)) return false;
    if (end == domain.size()) return true;
    start = end + 1;
  }
}

}  // namespace

std::optional<std::string> ToAsciiDomain(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(utf8);
  }
  if (!IsValidUtf8(utf8)) return std::nullopt;
  // Checked before the system converts, since not every system checks it
  // (Wine's IdnToAscii does not): no empty label (libidn2 lets one
  // through), but the root's after a final dot; no hyphen at either end
  // of a label (RFC 5891 4.2.3.1); of ASCII, only what a host name holds.
  std::string_view labels = utf8;
  if (labels.size() > 1 && labels.back() == '.') labels.remove_suffix(1);
  for (std::size_t start = 0;;) {
    std::size_t end = labels.find('.', start);
    if (end == std::string_view::npos) end = labels.size();
    const std::string_view label = labels.substr(start, end - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return std::nullopt;
    for (const char c : label) {
      if (static_cast<unsigned char>(c) < 0x80 && !IsHostNameCharacter(c)) return std::nullopt;
    }
    if (end == labels.size()) break;
    start = end + 1;
  }
  std::optional<std::string> ascii = ToAsciiDomainBySystem(utf8);
  if (!ascii || !IsAsciiDomain(*ascii)) return std::nullopt;
  return ascii;
}

}  // namespace tessiva::platform
