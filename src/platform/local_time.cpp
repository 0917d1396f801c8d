/*
 * Sends each request for the time or the zone to a replacement function if one is set, else to the
 * system. The replacements are statics inside functions, built on first use, so a setter works
 * even during another file's static initialisation.
 */
#include "platform/local_time.h"

#include <utility>

#include "platform/system_time.h"

namespace tessiva::platform {

namespace {

std::function<LocalDateTime()>& Clock() {
  static std::function<LocalDateTime()> clock;
  return clock;
}

std::function<TimeZoneId(TimeZoneInformation&)>& TimeZoneSource() {
  static std::function<TimeZoneId(TimeZoneInformation&)> source;
  return source;
}

}  // namespace

LocalDateTime Now() { return Clock() ? Clock()() : system::Now(); }

void SetClock(std::function<LocalDateTime()> clock) { Clock() = std::move(clock); }

TimeZoneId GetTimeZoneInformation(TimeZoneInformation& info) {
  return TimeZoneSource() ? TimeZoneSource()(info) : system::TimeZone(info);
}

void SetTimeZoneSource(std::function<TimeZoneId(TimeZoneInformation&)> source) {
  TimeZoneSource() = std::move(source);
}

}  // namespace tessiva::platform
