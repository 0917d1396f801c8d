/*
 * Checks the zone offset, the full date text and the digit string that the formatters make from a
 * local time. HeaderDateTest replaces the process-wide time zone source with fixed values, so the
 * results do not depend on the machine's own zone, and TearDown takes them out again. One test
 * switches LC_TIME to German, where such a locale can be had, to show that the day and month names
 * stay English.
 */
#include "smtp/header_date.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "client_harness.h"
#include "platform/local_time.h"
#include "support/temp_dir.h"

namespace tessiva::smtp {
namespace {

using test::March3rd2000;

using platform::TimeZoneId;
using platform::TimeZoneInformation;


class HeaderDateTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetTimeZoneSource({}); }

  // Biases are minutes to add to local time to reach UTC, so zones east of it have negative ones.
  // The lambda copies the values because it is called after this method has returned.
  static void UseZone(TimeZoneId id, std::int32_t bias, std::int32_t standard_bias, std::int32_t daylight_bias) {
    platform::SetTimeZoneSource([=](TimeZoneInformation& info) {
      info.Bias = bias;
      info.StandardBias = standard_bias;
      info.DaylightBias = daylight_bias;
      return id;
    });
  }
};

TEST_F(HeaderDateTest, ZoneOffsets) {
  struct Case {
    const char* what;
    TimeZoneId id;
    std::int32_t bias, standard_bias, daylight_bias;
    const char* expected;
  };
  // Outside daylight time the offset is bias plus standard bias: -60 - 30 = -90 minutes, written
  // +0130. In daylight time the daylight bias counts instead: 300 - 60 = 240, written -0400. A
  // zero sum takes the minus sign.
  const Case cases[] = {
      {"UTC has a minus sign", TimeZoneId::Unknown, 0, 0, 0, "-0000"},
      {"one hour east", TimeZoneId::Standard, -60, 0, -60, "+0100"},
      {"five hours west", TimeZoneId::Standard, 300, 0, -60, "-0500"},
      {"five and a half hours east", TimeZoneId::Unknown, -330, 0, 0, "+0530"},
      {"standard bias counts outside daylight time", TimeZoneId::Standard, -60, -30, -60, "+0130"},
      {"daylight time adds the daylight bias", TimeZoneId::Daylight, -60, 0, -60, "+0200"},
      {"daylight west of UTC", TimeZoneId::Daylight, 300, 0, -60, "-0400"},
      {"a failing query", TimeZoneId::Invalid, -60, 0, -60, "-0000"},
      // 2^32 minutes east: the sum and its magnitude must not overflow.
      {"an absurd bias", TimeZoneId::Daylight, std::numeric_limits<std::int32_t>::min(), 0,
       std::numeric_limits<std::int32_t>::min(), "+7158278816"},
  };
  for (const Case& c : cases) {
    UseZone(c.id, c.bias, c.standard_bias, c.daylight_bias);
    EXPECT_EQ(FormatTimeZone(), c.expected) << c.what;
  }
}

TEST_F(HeaderDateTest, DateInEnglishWithTheZone) {
  UseZone(TimeZoneId::Standard, -60, 0, -60);
  EXPECT_EQ(FormatHeaderDate(March3rd2000()), "Fri, 3 Mar 2000 14:05:09 +0100");

  platform::LocalDateTime t{2024, 12, 29, 0, 0, 0, 0};
  EXPECT_EQ(FormatHeaderDate(t), "Sun, 29 Dec 2024 00:00:00 +0100");
  // The weekday is read from the last field, 0 for Sunday to 6 for Saturday, and not worked out
  // from the date.
  t = {1999, 1, 31, 23, 59, 59, 6};
  EXPECT_EQ(FormatHeaderDate(t), "Sat, 31 Jan 1999 23:59:59 +0100");
}

TEST_F(HeaderDateTest, DateStaysEnglishUnderAnotherLocale) {
  const char* german = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro"}) {
    if (std::setlocale(LC_TIME, name) != nullptr) {
      german = name;
      break;
    }
  }
#ifndef _WIN32
  // None installed: one of the test's own, built into a temporary folder.
  tessiva::test::TempDir dir;
  if (german == nullptr) {
    const std::string locales = (dir / "locales").string();
    const std::string cmd = "mkdir -p '" + locales + "' && localedef -i de_DE -f UTF-8 '" + locales +
                            "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0 && ::setenv("LOCPATH", locales.c_str(), 1) == 0 &&
        std::setlocale(LC_TIME, "de_DE.UTF-8") != nullptr) {
      german = "de_DE.UTF-8 (built by the test)";
    }
  }
#endif
  if (german == nullptr) GTEST_SKIP() << "no German locale here";
  UseZone(TimeZoneId::Standard, -60, 0, -60);
  const std::string date = FormatHeaderDate(March3rd2000());
  // Put back before the check, so that later tests run in the C locale whether or not it passes.
  std::setlocale(LC_TIME, "C");
#ifndef _WIN32
  ::unsetenv("LOCPATH");
#endif
  EXPECT_EQ(date, "Fri, 3 Mar 2000 14:05:09 +0100") << german;
}

TEST_F(HeaderDateTest, FieldOutsideItsRangeIsRefused) {
  platform::LocalDateTime t = March3rd2000();
  // Weekdays run from 0 to 6 and months from 1 to 12, so 7 here and 0 below lie just outside.
  t.day_of_week = 7;
  EXPECT_THROW(FormatHeaderDate(t), std::out_of_range);
  t = March3rd2000();
  t.month = 0;
  EXPECT_THROW(FormatHeaderDate(t), std::out_of_range);
}

TEST(BoundaryDigitsTest, TwoDigitsEach) {
  EXPECT_EQ(FormatBoundaryDigits(March3rd2000()), "0303001405");
  // Month, day, last two digits of the year, hour and minute: 12 31 99 23 59. The seconds are left
  // out.
  EXPECT_EQ(FormatBoundaryDigits({2099, 12, 31, 23, 59, 0, 4}), "1231992359");
}

}  // namespace
}  // namespace tessiva::smtp
