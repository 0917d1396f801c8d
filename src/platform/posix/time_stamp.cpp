/*
 * Reads the real-time clock once and splits it into local time, milliseconds and UTC offset, so
 * the parts agree; also gives the process id.
 */
#include "platform/time_stamp.h"

#include <unistd.h>

#include <ctime>

namespace tessiva::platform {

TimeStamp TimeStampNow() {
  ::tzset();  // so that a changed TZ is seen
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  TimeStamp stamp;
  // On failure the stamp goes back with its default values.
  if (::localtime_r(&now.tv_sec, &local) == nullptr) return stamp;
  stamp.local.year = local.tm_year + 1900;
  stamp.local.month = local.tm_mon + 1;
  stamp.local.day = local.tm_mday;
  stamp.local.hour = local.tm_hour;
  stamp.local.minute = local.tm_min;
  stamp.local.second = local.tm_sec;
  stamp.local.day_of_week = local.tm_wday;
  stamp.millisecond = static_cast<int>(now.tv_nsec / 1'000'000);
  // tm_gmtoff is in seconds east of UTC: 19800 gives 330, -12600 gives -210.
  stamp.utc_offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
  return stamp;
}

std::uint64_t CurrentProcessId() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace tessiva::platform
