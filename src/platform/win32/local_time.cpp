#include <windows.h>

#include "platform/system_time.h"

namespace tessiva::platform {

LocalDateTime system::Now() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  LocalDateTime t;
  t.year = local.wYear;
  t.month = local.wMonth;
  t.day = local.wDay;
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond;
  t.day_of_week = local.wDayOfWeek;
  return t;
}

TimeZoneId system::TimeZone(TimeZoneInformation& info) {
  info = TimeZoneInformation{};
  TIME_ZONE_INFORMATION zone{};
  const DWORD id = ::GetTimeZoneInformation(&zone);
  switch (id) {
    case TIME_ZONE_ID_UNKNOWN:
    case TIME_ZONE_ID_STANDARD:
    case TIME_ZONE_ID_DAYLIGHT:
      info.Bias = zone.Bias;
      info.StandardBias = zone.StandardBias;
      info.DaylightBias = zone.DaylightBias;
      break;
    default:
      return TimeZoneId::Invalid;
  }
  if (id == TIME_ZONE_ID_DAYLIGHT) return TimeZoneId::Daylight;
  return id == TIME_ZONE_ID_STANDARD ? TimeZoneId::Standard : TimeZoneId::Unknown;
}

}  // namespace tessiva::platform
