// The operating system's local time and zone, behind the replaceable
// sources of local_time.h. Each platform folder defines these.
#pragma once

#include "platform/local_time.h"

namespace tessiva::platform::system {

LocalDateTime Now();
TimeZoneId TimeZone(TimeZoneInformation& info);

}  // namespace tessiva::platform::system
