#include "platform/port_text.h"

#include <algorithm>

namespace tessiva::platform {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsServiceNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '_';
}

}  // namespace

PortText ParsePortText(std::string_view text) {
  if (text.empty()) return {};
  if (std::all_of(text.begin(), text.end(), IsDigit)) {
    if (text.size() > 5) return {};
    unsigned value = 0;
    for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535) return {};
    return {true, static_cast<std::uint16_t>(value)};
  }
  if (!std::all_of(text.begin(), text.end(), IsServiceNameChar)) return {};
  return {true, 0};
}

}  // namespace tessiva::platform
