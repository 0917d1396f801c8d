/*
 * Turns a priority word into an enum value, and that value into its header lines.
 */
#include "smtp/message_priority.h"

#include "platform/ascii.h"

namespace tessiva::smtp {

std::optional<MessagePriority> ParseMessagePriority(std::string_view text) {
  // The text is compared untrimmed, so "high" matches and " high" does not.
  if (platform::EqualsNoCaseAscii(text, "HIGH")) return MessagePriority::kHigh;
  if (platform::EqualsNoCaseAscii(text, "NORMAL")) return MessagePriority::kNormal;
  if (platform::EqualsNoCaseAscii(text, "LOW")) return MessagePriority::kLow;
  return std::nullopt;
}

std::vector<std::string> PriorityHeaderLines(MessagePriority priority) {
  switch (priority) {
    case MessagePriority::kHigh:
      return {"X-Priority: 1 (Highest)", "Importance: high"};
    case MessagePriority::kNormal:
      return {"X-Priority: 3 (Normal)", "Importance: normal"};
    // Low leaves the switch for the return below, which gives the function a result on every path.
    case MessagePriority::kLow:
      break;
  }
  return {"X-Priority: 5 (Lowest)", "Importance: low"};
}

}  // namespace tessiva::smtp
