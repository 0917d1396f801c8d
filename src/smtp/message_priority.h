// The priority of a message (`/PRIORITY=HIGH|NORMAL|LOW`) as the two fields
// mail programs read: X-Priority (its number with the usual words) and
// Importance (RFC 2156's field, which Outlook reads).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::smtp {

enum class MessagePriority { kHigh, kNormal, kLow };

// HIGH, NORMAL or LOW in any case; anything else is no priority.
std::optional<MessagePriority> ParseMessagePriority(std::string_view text);

// {"X-Priority: 1 (Highest)", "Importance: high"} and so on; each a line
// without CR LF.
std::vector<std::string> PriorityHeaderLines(MessagePriority priority);

}  // namespace tessiva::smtp
