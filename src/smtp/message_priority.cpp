#include "smtp/message_priority.h"

#include <algorithm>

namespace tessiva::smtp {

namespace {

bool EqualsNoCase(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() && std::equal(text.begin(), text.end(), upper.begin(), [](char x, char y) {
           return (x >= 'a' && x <= 'z' ? static_cast<char>(x - 'a' + 'A') : x) == y;
         });
}

}  // namespace

std::optional<MessagePriority> ParseMessagePriority(std::string_view text) {
  if (EqualsNoCase(text, "HIGH")) return MessagePriority::kHigh;
  if (EqualsNoCase(text, "NORMAL")) return MessagePriority::kNormal;
  if (EqualsNoCase(text, "LOW")) return MessagePriority::kLow;
  return std::nullopt;
}

std::vector<std::string> PriorityHeaderLines(MessagePriority priority) {
  switch (priority) {
    case MessagePriority::kHigh:
      return {"X-Priority: 1 (Highest)", "Importance: high"};
    case MessagePriority::kNormal:
      return {"X-Priority: 3 (Normal)", "Importance: normal"};
    case MessagePriority::kLow:
      break;
  }
  return {"X-Priority: 5 (Lowest)", "Importance: low"};
}

}  // namespace tessiva::smtp
