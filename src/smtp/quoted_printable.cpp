#include "smtp/quoted_printable.h"

#include <array>

namespace tessiva::smtp {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// What goes as it is: printable ASCII but "=", and the blanks (which are
// encoded only at the end of the text line).
constexpr std::array<bool, 256> MakeLiterals() {
  std::array<bool, 256> literal{};
  for (int c = 33; c <= 126; ++c) literal[static_cast<std::size_t>(c)] = c != '=';
  literal[' '] = true;
  literal['\t'] = true;
  return literal;
}
constexpr std::array<bool, 256> kLiteral = MakeLiterals();

constexpr bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

}  // namespace

void QuotedPrintableLine::Start(std::string_view text) {
  text_ = text;
  at_ = 0;
  done_ = false;
}

std::size_t QuotedPrintableLine::Next(char* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  // One pass: as much as fits in 76; if that is the whole rest, it is the
  // last line, with no "=".
  std::size_t written = 0;
  std::size_t at = at_;
  for (; at < size; ++at) {
    const unsigned char c = bytes[at];
    if (kLiteral[c] && !(IsBlank(c) && at + 1 == size)) {
      if (written == kQuotedPrintableLineLength) break;
      out[written++] = static_cast<char>(c);
    } else {
      if (written + 3 > kQuotedPrintableLineLength) break;
      out[written++] = '=';
      out[written++] = kHexDigits[c >> 4];
      out[written++] = kHexDigits[c & 0xF];
    }
  }
  if (at == size) {
    at_ = at;
    done_ = true;
    return written;
  }
  // Else the soft line break needs a place: back off a character or an
  // "=XX" (an "=" in the line only ever begins one) until it has one.
  while (written + 1 > kQuotedPrintableLineLength) {
    written -= written >= 3 && out[written - 3] == '=' ? 3 : 1;
    --at;
  }
  out[written++] = '=';
  at_ = at;
  return written;
}

std::vector<std::string> EncodeQuotedPrintable(std::string_view text) {
  std::vector<std::string> lines;
  QuotedPrintableLine encoder(text);
  char line[kQuotedPrintableLineLength];
  while (!encoder.Done()) lines.emplace_back(line, encoder.Next(line));
  return lines;
}

}  // namespace tessiva::smtp
