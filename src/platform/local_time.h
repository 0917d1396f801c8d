// Local date and time, and the zone information the Date header needs.
// Both sources can be replaced in tests.
#pragma once

#include <cstdint>
#include <functional>

namespace tessiva::platform {

struct LocalDateTime {
  int year = 0;    // four digits
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
  int day_of_week = 0;  // 0 = Sunday
};

LocalDateTime Now();
void SetClock(std::function<LocalDateTime()> clock);  // empty: the system's

enum class TimeZoneId { Invalid, Unknown, Standard, Daylight };

struct TimeZoneInformation {
  std::int32_t Bias = 0;  // minutes; UTC = local time + Bias
  std::int32_t StandardBias = 0;
  std::int32_t DaylightBias = 0;
};

TimeZoneId GetTimeZoneInformation(TimeZoneInformation& info);
void SetTimeZoneSource(std::function<TimeZoneId(TimeZoneInformation&)> source);  // empty: the system's

}  // namespace tessiva::platform
