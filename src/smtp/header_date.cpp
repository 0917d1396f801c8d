#include "smtp/header_date.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace tessiva::smtp {

const char* const EnglishShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const EnglishShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string FormatHeaderDate(const platform::LocalDateTime& t) {
  // The tables are indexed directly, so a bad field must not reach them.
  if (t.day_of_week < 0 || t.day_of_week > 6) throw std::out_of_range("day of week out of range");
  if (t.month < 1 || t.month > 12) throw std::out_of_range("month out of range");
  char text[96];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d ", EnglishShortDayNames[t.day_of_week], t.day,
                EnglishShortMonthNames[t.month - 1], t.year, t.hour, t.minute, t.second);
  return text + FormatTimeZone();
}

std::string FormatTimeZone() {
  platform::TimeZoneInformation info;
  const platform::TimeZoneId id = platform::GetTimeZoneInformation(info);
  if (id == platform::TimeZoneId::Invalid) return "-0000";
  // Wide enough that neither the sum nor its magnitude can overflow.
  const std::int64_t bias =
      std::int64_t{info.Bias} + (id == platform::TimeZoneId::Daylight ? info.DaylightBias : info.StandardBias);
  const std::int64_t magnitude = bias < 0 ? -bias : bias;
  char text[48];
  std::snprintf(text, sizeof text, "-%.2lld%.2lld", static_cast<long long>(magnitude / 60),
                static_cast<long long>(magnitude % 60));
  if (bias < 0) text[0] = '+';
  return text;
}

std::string FormatBoundaryDigits(const platform::LocalDateTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d", t.month, t.day, t.year % 100, t.hour, t.minute);
  return text;
}

}  // namespace tessiva::smtp
