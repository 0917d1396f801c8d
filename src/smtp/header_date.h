// The Date header's value and the digits of the multipart boundary. Names
// are English whatever the locale, as mail headers require.
#pragma once

#include <string>

#include "platform/local_time.h"

namespace tessiva::smtp {

extern const char* const EnglishShortDayNames[7];     // Sunday first
extern const char* const EnglishShortMonthNames[12];  // January first

// "Fri, 3 Mar 2000 14:05:09 +0100": the given time with the zone of now.
// Raises std::out_of_range for a month or weekday outside its range.
std::string FormatHeaderDate(const platform::LocalDateTime& t);

// The zone offset of the local time now, "+hhmm" east of UTC, "-hhmm"
// west; UTC and a failing query give "-0000".
std::string FormatTimeZone();

// Month, day, year in the century, hour and minute, two digits each:
// "0303001405" for 3 Mar 2000 14:05.
std::string FormatBoundaryDigits(const platform::LocalDateTime& t);

}  // namespace tessiva::smtp
