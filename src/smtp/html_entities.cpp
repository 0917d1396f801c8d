#include "smtp/html_entities.h"

#include <array>
#include <utility>

namespace tessiva::smtp {

namespace {

constexpr char32_t kReplacementCharacter = 0xfffd;

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::size_t DecodeNumeric(std::string_view text, std::size_t at, std::string& out) {
  // text[at] is "&", text[at + 1] is "#".
  std::size_t i = at + 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const std::size_t digits_at = i;
  char32_t code = 0;
  bool too_large = false;
  for (; i < text.size(); ++i) {
    const int digit = hex ? HexValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    if (digit < 0) break;
    code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    if (code > 0x10ffff) {
      too_large = true;
      code = 0x110000;  // stays past the range however many digits follow
    }
  }
  if (i == digits_at) return 0;
  if (i < text.size() && text[i] == ';') ++i;
  if (too_large || code == 0 || (code >= 0xd800 && code <= 0xdfff)) code = kReplacementCharacter;
  AppendUtf8(code, out);
  return i - at;
}

}  // namespace

void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

std::size_t DecodeHtmlEntityAt(std::string_view text, std::size_t at, std::string& out) {
  if (at + 1 >= text.size() || text[at] != '&') return 0;
  if (text[at + 1] == '#') return DecodeNumeric(text, at, out);
  static constexpr std::array<std::pair<std::string_view, char32_t>, 6> kNames = {{
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xa0}}};
  for (const auto& [name, code] : kNames) {
    if (text.compare(at + 1, name.size(), name) != 0) continue;
    std::size_t length = 1 + name.size();
    if (at + length < text.size() && text[at + length] == ';') ++length;
    AppendUtf8(code, out);
    return length;
  }
  return 0;
}

std::string DecodeHtmlEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      if (const std::size_t length = DecodeHtmlEntityAt(text, i, out)) {
        i += length;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace tessiva::smtp
