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
  const auto literal = [&](std::size_t i) { return kLiteral[bytes[i]] && !(IsBlank(bytes[i]) && i + 1 == size); };

  // Does the rest fit on this line? Then it is the last, with no "=".
  std::size_t length = 0;
  std::size_t end = at_;
  for (; end < size && length <= kQuotedPrintableLineLength; ++end) length += literal(end) ? 1 : 3;
  const bool last = end == size && length <= kQuotedPrintableLineLength;
  // Else it takes what leaves room for the soft line break; an "=XX" is
  // never divided. It cannot take the whole rest, which did not fit.
  const std::size_t limit = last ? kQuotedPrintableLineLength : kQuotedPrintableLineLength - 1;

  std::size_t written = 0;
  while (at_ < size) {
    const unsigned char c = bytes[at_];
    if (literal(at_)) {
      if (written + 1 > limit) break;
      out[written++] = static_cast<char>(c);
    } else {
      if (written + 3 > limit) break;
      out[written++] = '=';
      out[written++] = kHexDigits[c >> 4];
      out[written++] = kHexDigits[c & 0xF];
    }
    ++at_;
  }
  if (last) {
    done_ = true;
  } else {
    out[written++] = '=';
  }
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
