// The moment for a log line: local date and time to the millisecond, the
// offset from UTC in force then, and the process's id for a log's framing.
#pragma once

#include <cstdint>

#include "platform/local_time.h"

namespace tessiva::platform {

struct TimeStamp {
  LocalDateTime local;
  int millisecond = 0;        // 0..999
  int utc_offset_minutes = 0; // local time = UTC + offset (east positive)
};

// Now, from the system's clock and zone.
TimeStamp TimeStampNow();

// The running process's id.
std::uint64_t CurrentProcessId();

}  // namespace tessiva::platform
