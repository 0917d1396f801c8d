// Trimming as the client's settings need it: every byte of value 32 or
// less counts as blank, control characters included.
#pragma once

#include <string_view>

namespace tessiva::smtp {

constexpr bool IsBlankByte(char c) { return static_cast<unsigned char>(c) <= 32; }

constexpr std::string_view Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlankByte(text[begin])) ++begin;
  while (end > begin && IsBlankByte(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

constexpr bool IsBlank(std::string_view text) { return Trim(text).empty(); }

}  // namespace tessiva::smtp
