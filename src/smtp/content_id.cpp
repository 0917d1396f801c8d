/*
 * Builds an image's bare Content-ID and writes it in its two forms, bracketed for the header field
 * and percent-encoded for the URL; both must get the same bare ID to match.
 */
#include "smtp/content_id.h"

namespace tessiva::smtp {

std::string ContentIdOf(std::string_view message_id, std::size_t number) {
  // The size test comes first because front() and back() are undefined on an empty view.
  if (message_id.size() >= 2 && message_id.front() == '<' && message_id.back() == '>') {
    message_id = message_id.substr(1, message_id.size() - 2);
  }
  return "image" + std::to_string(number) + "." + std::string(message_id);
}

std::string ContentIdFieldValue(std::string_view content_id) { return "<" + std::string(content_id) + ">"; }

std::string ContentIdUrl(std::string_view content_id) {
  static constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  std::string url = "cid:";
  for (const char c : content_id) {
    // Unsigned, so that a byte such as 0xC3 gives the indices 12 and 3 ("%C3"), not a negative
    // one.
    const auto byte = static_cast<unsigned char>(c);
    // RFC 3986's unreserved characters and "@", which a cid URL holds as
    // they are; everything else as %XX.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '@';
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += kHexDigits[byte >> 4];
      url += kHexDigits[byte & 0x0f];
    }
  }
  return url;
}

}  // namespace tessiva::smtp
