#include "platform/time_stamp.h"

#include <windows.h>

namespace tessiva::platform {

TimeStamp TimeStampNow() {
  // The moment once, in UTC, turned into local time by the zone's rules
  // for that moment, so that time and offset belong together.
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  SYSTEMTIME local{};
  TimeStamp stamp;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  FILETIME utc_file{};
  FILETIME local_file{};
  if (SystemTimeToFileTime(&utc, &utc_file) && SystemTimeToFileTime(&local, &local_file)) {
    ULARGE_INTEGER u{};
    ULARGE_INTEGER l{};
    u.LowPart = utc_file.dwLowDateTime;
    u.HighPart = utc_file.dwHighDateTime;
    l.LowPart = local_file.dwLowDateTime;
    l.HighPart = local_file.dwHighDateTime;
    // In units of 100 ns.
    const long long difference = static_cast<long long>(l.QuadPart) - static_cast<long long>(u.QuadPart);
    stamp.utc_offset_minutes = static_cast<int>(difference / (60LL * 10'000'000LL));
  }
  stamp.local.year = local.wYear;
  stamp.local.month = local.wMonth;
  stamp.local.day = local.wDay;
  stamp.local.hour = local.wHour;
  stamp.local.minute = local.wMinute;
  stamp.local.second = local.wSecond;
  stamp.local.day_of_week = local.wDayOfWeek;
  stamp.millisecond = local.wMilliseconds;
  return stamp;
}

std::uint64_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace tessiva::platform
