#include <ctime>

#include "platform/system_time.h"

namespace tessiva::platform {

LocalDateTime system::Now() {
  ::tzset();  // so that a changed TZ is seen
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return LocalDateTime{};
  LocalDateTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.day_of_week = local.tm_wday;
  return t;
}

// The C library tells only the offset in force at a given moment, so the
// standard offset and whether the zone knows daylight time at all are
// found by looking at moments spread over the coming year.
TimeZoneId system::TimeZone(TimeZoneInformation& info) {
  ::tzset();
  info = TimeZoneInformation{};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &local) == nullptr) return TimeZoneId::Invalid;

  constexpr std::time_t kStep = 14 * 24 * 60 * 60;
  constexpr int kSteps = 27;  // a little over a year
  bool has_daylight = local.tm_isdst > 0;
  bool found_standard = local.tm_isdst <= 0;
  long standard_offset = found_standard ? local.tm_gmtoff : 0;
  for (int i = 1; i <= kSteps && !(found_standard && has_daylight); ++i) {
    const std::time_t when = now + i * kStep;
    std::tm probe{};
    if (::localtime_r(&when, &probe) == nullptr) continue;
    if (probe.tm_isdst > 0) {
      has_daylight = true;
    } else if (!found_standard) {
      found_standard = true;
      standard_offset = probe.tm_gmtoff;
    }
  }
  // A zone in daylight time all year long: its offset now is all there is.
  if (!found_standard) standard_offset = local.tm_gmtoff;

  info.Bias = static_cast<std::int32_t>(-standard_offset / 60);
  if (local.tm_isdst > 0) {
    info.DaylightBias = static_cast<std::int32_t>(-(local.tm_gmtoff - standard_offset) / 60);
    return TimeZoneId::Daylight;
  }
  return has_daylight ? TimeZoneId::Standard : TimeZoneId::Unknown;
}

}  // namespace tessiva::platform
