#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tessiva::platform {
namespace {

// Runs the system's sources under a zone given as a POSIX TZ rule, which
// the C library understands without any zone database.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
  }
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    SetClock({});
    SetTimeZoneSource({});
  }

  static void UseZone(const char* rule) {
    ::setenv("TZ", rule, 1);
    ::tzset();
  }

  static bool DaylightNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local.tm_isdst > 0;
  }

  std::optional<std::string> saved_tz_;
};

TEST_F(LocalTimeTest, ZonesWithoutDaylightTime) {
  struct Case {
    const char* rule;
    std::int32_t bias;
  };
  for (const Case& c : {Case{"UTC0", 0}, Case{"XST-5:30", -330}, Case{"XST5", 300}}) {
    UseZone(c.rule);
    TimeZoneInformation info;
    info.StandardBias = 99;  // must be reset
    EXPECT_EQ(GetTimeZoneInformation(info), TimeZoneId::Unknown) << c.rule;
    EXPECT_EQ(info.Bias, c.bias) << c.rule;
    EXPECT_EQ(info.StandardBias, 0) << c.rule;
  }
}

TEST_F(LocalTimeTest, ZonesWithDaylightTime) {
  // One northern and one southern rule: whatever today's date, at least one
  // of them is in daylight time and the other branch is seen as well.
  struct Case {
    const char* rule;
    std::int32_t bias;
  };
  bool daylight_seen = false;
  for (const Case& c : {Case{"CET-1CEST,M3.5.0,M10.5.0/3", -60}, Case{"AEST-10AEDT,M10.1.0,M4.1.0/3", -600},
                        Case{"EST5EDT,M3.2.0,M11.1.0", 300}}) {
    UseZone(c.rule);
    TimeZoneInformation info;
    const TimeZoneId id = GetTimeZoneInformation(info);
    EXPECT_EQ(id, DaylightNow() ? TimeZoneId::Daylight : TimeZoneId::Standard) << c.rule;
    EXPECT_EQ(info.Bias, c.bias) << c.rule;
    EXPECT_EQ(info.StandardBias, 0) << c.rule;
    if (id == TimeZoneId::Daylight) {
      daylight_seen = true;
      EXPECT_EQ(info.DaylightBias, -60) << c.rule;
    }
  }
  EXPECT_TRUE(daylight_seen);
}

TEST_F(LocalTimeTest, NowFollowsTheSystemClockAndTheZone) {
  UseZone("XST-5:30");
  const auto matches = [](const LocalDateTime& t, std::time_t when) {
    when += 330 * 60;
    std::tm expected{};
    ::gmtime_r(&when, &expected);
    return t.year == expected.tm_year + 1900 && t.month == expected.tm_mon + 1 && t.day == expected.tm_mday &&
           t.hour == expected.tm_hour && t.minute == expected.tm_min && t.day_of_week == expected.tm_wday;
  };
  const std::time_t before = std::time(nullptr);
  const LocalDateTime t = Now();
  const std::time_t after = std::time(nullptr);
  // The minute may turn between the readings.
  EXPECT_TRUE(matches(t, before) || matches(t, after));
}

TEST_F(LocalTimeTest, SourcesCanBeReplacedAndRestored) {
  SetClock([] { return LocalDateTime{2000, 3, 3, 14, 5, 9, 5}; });
  EXPECT_EQ(Now().year, 2000);
  EXPECT_EQ(Now().second, 9);
  SetTimeZoneSource([](TimeZoneInformation&) { return TimeZoneId::Invalid; });
  TimeZoneInformation info;
  EXPECT_EQ(GetTimeZoneInformation(info), TimeZoneId::Invalid);

  SetClock({});
  SetTimeZoneSource({});
  UseZone("UTC0");
  EXPECT_NE(Now().year, 2000);
  EXPECT_EQ(GetTimeZoneInformation(info), TimeZoneId::Unknown);
}

}  // namespace
}  // namespace tessiva::platform
