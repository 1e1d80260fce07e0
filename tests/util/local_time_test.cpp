/*
 * Checks conversions that depend on the local zone: the offset as text, the offset in
 * milliseconds, local texts to epoch milliseconds or UTC texts, and the bounds of a time window.
 * Tests set the process zone and a fixed clock first, then call the helper, because both feed into
 * the result. Zones with half-hour and quarter-hour offsets are used so that code working in whole
 * hours fails.
 */
#include "util/local_time.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/fake_clock.h"
#include "scoped_time_zone.h"
#include "util/dates.h"

namespace dorvex {
namespace {

// January and July lie on opposite sides of the daylight-saving change, so one zone can be checked
// with both of its offsets.
constexpr std::int64_t kJanuary15 = 1705276800000;  // 2024-01-15 00:00 UTC
constexpr std::int64_t kJuly15 = 1721001600000;     // 2024-07-15 00:00 UTC
constexpr std::int64_t kNewYear2024 = 1704067200000;  // 2024-01-01 00:00 UTC

class LocalTimeTest : public ::testing::Test {
 protected:
  // The cases below name zones such as Asia/Kathmandu, whose rules come from the system's zone
  // data.
  void SetUp() override { testing::require_zone_database(); }
};

TEST_F(LocalTimeTest, UtcOffsetTextFollowsTheZoneAndItsOddRules) {
  struct Case {
    const char* zone;
    std::int64_t at;
    const char* expected;
  };
  // St. John's moves from -03:30 to -02:30 in summer, while Chatham has its summer offset of
  // +13:45 in January. An offset of zero is written with a minus sign.
  const Case cases[] = {
      {"America/St_Johns", kJanuary15, "-03:30"},
      {"America/St_Johns", kJuly15, "-02:30"},
      {"Asia/Kathmandu", kJanuary15, "+05:45"},
      {"UTC", kJanuary15, "-00:00"},
      {"Asia/Kolkata", kJuly15, "+05:30"},
      {"America/New_York", kJanuary15, "-05:00"},
      {"Europe/Berlin", kJuly15, "+02:00"},
      {"Australia/Eucla", kJanuary15, "+08:45"},
      {"Pacific/Marquesas", kJanuary15, "-09:30"},
      {"Pacific/Chatham", kJanuary15, "+13:45"},
  };
  for (const auto& c : cases) {
    testing::ScopedTimeZone zone(c.zone);
    testing::RecordingClock clock(testing::wall_at(c.at));
    EXPECT_EQ(get_utc_offset(clock), c.expected) << c.zone;
  }
}

TEST_F(LocalTimeTest, OffsetTextBecomesSignAndMilliseconds) {
  UtcOffset east = get_timezone_offset_in_millisseconds("+05:45");
  EXPECT_TRUE(east.positive);
  // The amount carries no sign; the direction is found in the positive flag alone.
  EXPECT_EQ(east.milliseconds, 5 * 3600000 + 45 * 60000);
  UtcOffset west = get_timezone_offset_in_millisseconds("-03:30");
  EXPECT_FALSE(west.positive);
  EXPECT_EQ(west.milliseconds, 3 * 3600000 + 30 * 60000);
  // This is the text that get_utc_offset gives for UTC, so zero counts as not positive.
  EXPECT_FALSE(get_timezone_offset_in_millisseconds("-00:00").positive);
  for (const char* bad : {"", "5:45", "+0545", "+05:4", "05:45", "+05-45", "+05:45 "}) {
    EXPECT_THROW(get_timezone_offset_in_millisseconds(bad), Error) << bad;
  }
}

TEST_F(LocalTimeTest, TimeWithOffsetAddsEastAndSubtractsWest) {
  {
    testing::ScopedTimeZone zone("Asia/Kathmandu");
    testing::RecordingClock clock(testing::wall_at(kJanuary15));
    // 20700000 is 5 hours 45 minutes in milliseconds; the 12600000 used for St. John's is 3 hours
    // 30 minutes.
    EXPECT_EQ(get_time_with_offset(1000, clock), 1000 + 20700000);
  }
  {
    testing::ScopedTimeZone zone("America/St_Johns");
    testing::RecordingClock clock(testing::wall_at(kJanuary15));
    EXPECT_EQ(get_time_with_offset(kJanuary15, clock), kJanuary15 - 12600000);
  }
}

TEST_F(LocalTimeTest, MillisecondsOfLocalTextsDropTheFraction) {
  // This clock stands at 1234567.890 milliseconds, so rounding gives 1234568 where cutting off
  // would give 1234567.
  testing::RecordingClock clock(std::chrono::system_clock::time_point(std::chrono::microseconds(1234567890)));
  {
    testing::ScopedTimeZone zone("Asia/Kathmandu");
    // 05:45 in Kathmandu is midnight UTC, and the .999 is dropped without rounding up.
    EXPECT_EQ(get_time_in_milliseconds("2024-01-01 05:45:00.999", clock), kNewYear2024);
  }
  {
    testing::ScopedTimeZone zone("America/St_Johns");
    // Midnight in St. John's is 03:30 UTC, hence 12600000 milliseconds later.
    EXPECT_EQ(get_time_in_milliseconds("01/01/2024 00:00", clock), kNewYear2024 + 12600000);
    EXPECT_EQ(get_time_in_milliseconds("20240101", clock), kNewYear2024 + 12600000);
  }
  // Without a readable text: now, rounded to the millisecond.
  EXPECT_EQ(get_time_in_milliseconds(std::nullopt, clock), 1234568);
  EXPECT_EQ(get_time_in_milliseconds("garbage", clock), 1234568);
}

TEST_F(LocalTimeTest, LocalTextBecomesUtcText) {
  {
    testing::ScopedTimeZone zone("America/St_Johns");
    EXPECT_EQ(local_time_str_to_UTC_str("2024-01-31 12:00:00.000000"), "2024-01-31 15:30:00");
  }
  {
    testing::ScopedTimeZone zone("Asia/Kathmandu");
    // The fraction is cut off, so the result stays one second before the new year that the next
    // line reaches.
    EXPECT_EQ(local_time_str_to_UTC_str("2024-01-01 05:44:59.999999"), "2023-12-31 23:59:59");
    EXPECT_EQ(local_time_str_to_UTC_str("2024-01-01 05:45:00"), "2024-01-01 00:00:00");
  }
  try {
    local_time_str_to_UTC_str("01/31/2024");
    FAIL() << "no error";
  } catch (const Error& e) {
    // The message is compared letter for letter, so a change to its wording has to be made here
    // too.
    EXPECT_STREQ(e.what(), "Failed to convert 01/31/2024 to date: Unknow format.");
  }
}

TEST_F(LocalTimeTest, WindowBoundsReplaceHourAndMinuteOfNow) {
  testing::ScopedTimeZone zone("UTC");
  testing::RecordingClock clock(testing::wall_at(1710080742250));
  // The microseconds are 0 here while the clock carries 250 milliseconds, so a result ending in
  // 250 has to come from the clock and not from this value.
  const DateTime now{2024, 3, 10, 14, 25, 42, 0};
  // The seconds of now are kept when the pattern writes them.
  EXPECT_EQ(get_begin_time_with_offset(42, now, "08:05", SECONDS_DATE_TIME_PATTERN, clock), 1710057942000);
  // Going from 14:25 back to 08:05 takes off 22,800 seconds. The minute pattern also loses the 42
  // seconds, which gives 1710057900000.
  EXPECT_EQ(get_end_time_with_offset(42, now, "08:05", MINUTE_DATE_TIME_PATTERN, clock), 1710057900000);
  // Without a time of day, the first argument comes back unchanged.
  EXPECT_EQ(get_begin_time_with_offset(42, now, std::nullopt, MINUTE_DATE_TIME_PATTERN, clock), 42);
  EXPECT_EQ(get_end_time_with_offset(42, now, std::nullopt, MINUTE_DATE_TIME_PATTERN, clock), 42);
  EXPECT_THROW(get_begin_time_with_offset(42, now, "8h", MINUTE_DATE_TIME_PATTERN, clock), Error);
  EXPECT_THROW(get_end_time_with_offset(42, now, "24:00", MINUTE_DATE_TIME_PATTERN, clock), Error);
  // A pattern whose text the date list cannot read back gives now.
  EXPECT_EQ(get_begin_time_with_offset(42, now, "08:05", "%d.%m.%Y %H:%M", clock), 1710080742250);
}

}  // namespace
}  // namespace dorvex
