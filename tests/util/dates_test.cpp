/*
 * Checks how calendar times, held as plain DateTime fields ending in microseconds, are read,
 * written and shifted. Parsing is tried with the built-in set of patterns and with one given
 * pattern. The stored forms are written and then read back through the parser, so a change to
 * either side has to keep the other in step. The fallback to the current time depends on clock and
 * zone, so that test fixes both.
 */
#include "util/dates.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/errors.h"
#include "date_time_printer.h"
#include "support/fake_clock.h"
#include "scoped_time_zone.h"

namespace dorvex {
namespace {

// An expected nullopt means the text has to be refused as a whole.
struct ParseCase {
  const char* text;
  std::optional<DateTime> expected;
};

TEST(DatesTest, ReadsTextsWithTheFirstFittingPattern) {
  // Fractions count as decimal parts of a second, so .5 gives 500000 microseconds and .000001
  // gives 1, while seven digits are refused. Two spaces between date and time are accepted, but a
  // space before or after the text is not.
  const ParseCase cases[] = {
      {"2023-05-01 10:20:30", DateTime{2023, 5, 1, 10, 20, 30, 0}},
      {"20230501", DateTime{2023, 5, 1, 0, 0, 0, 0}},
      // Month first: 01/05 is the 5th of January.
      {"01/05/2023 10:20", DateTime{2023, 1, 5, 10, 20, 0, 0}},
      {"01/05/2023 10:20:30", DateTime{2023, 1, 5, 10, 20, 30, 0}},
      {"12/31/2023 23:59:59.5", DateTime{2023, 12, 31, 23, 59, 59, 500000}},
      {"2024-01-31 15:30:00.123456", DateTime{2024, 1, 31, 15, 30, 0, 123456}},
      {"2024-01-31 15:30:00.000001", DateTime{2024, 1, 31, 15, 30, 0, 1}},
      {"1/5/2023 9:07", DateTime{2023, 1, 5, 9, 7, 0, 0}},
      {"2023-05-01  10:20:30", DateTime{2023, 5, 1, 10, 20, 30, 0}},
      {"2024-02-29 00:00:00", DateTime{2024, 2, 29, 0, 0, 0, 0}},
      // Seven digits in the compact form resolve to a two-digit month and a one-digit day.
      {"2023111", DateTime{2023, 11, 1, 0, 0, 0, 0}},
      {"2023-02-29 00:00:00", std::nullopt},
      {"2024-02-30 00:00:00", std::nullopt},
      {"2023-05-01 10:20:30.1234567", std::nullopt},
      {"2023-05-01 10:20:30 ", std::nullopt},
      {" 2023-05-01 10:20:30", std::nullopt},
      {"2023-05-01 24:00:00", std::nullopt},
      {"2023-05-01 10:20:60", std::nullopt},
      {"2023-05-01 10:20:30.", std::nullopt},
      {"0000-01-01 00:00:00", std::nullopt},
      {"20231301", std::nullopt},
      {"2024-01-01", std::nullopt},
      {"13/01/2023 10:20", std::nullopt},
      {"", std::nullopt},
      {"/Date(86400000)/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_known_date_time(c.text), c.expected) << "text: \"" << c.text << "\"";
  }
}

TEST(DatesTest, ReadsWithOneGivenPattern) {
  // Fields that the pattern doesn't mention come from 1900-01-01 00:00:00, so a bare 9:05 lands on
  // that day.
  EXPECT_EQ(parse_date_time("9:05", "%H:%M"), (DateTime{1900, 1, 1, 9, 5, 0, 0}));
  EXPECT_EQ(parse_date_time("100%", "100%%"), (DateTime{1900, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(parse_date_time("25:00", "%H:%M"), std::nullopt);
  // An unknown directive is a mistake in the pattern and throws, whereas a text that merely
  // doesn't fit gives nullopt.
  EXPECT_THROW(parse_date_time("2024", "%Q"), Error);
}

TEST(DatesTest, GetDateTimeFallsBackToNowForAbsentAndUnreadableTexts) {
  testing::ScopedTimeZone zone("UTC");
  // 2024-03-10 14:25:42.250 UTC
  testing::RecordingClock clock(testing::wall_at(1710080742250));
  // The 250 milliseconds at the end of the clock value become 250000 microseconds here.
  const DateTime now{2024, 3, 10, 14, 25, 42, 250000};
  EXPECT_EQ(get_date_time(std::nullopt, clock), now);
  EXPECT_EQ(get_date_time("not a date", clock), now);
  EXPECT_EQ(get_date_time("20200101", clock), (DateTime{2020, 1, 1, 0, 0, 0, 0}));
}

TEST(DatesTest, WritesTheThreeStoredForms) {
  const DateTime whole{2024, 1, 31, 15, 30, 0, 0};
  const DateTime fraction{2024, 1, 31, 15, 30, 7, 5};
  EXPECT_EQ(format_full(whole), "2024-01-31 15:30:00.000000");
  EXPECT_EQ(format_full(fraction), "2024-01-31 15:30:07.000005");
  // The bound form leaves the fraction out when it is zero and writes all six digits otherwise.
  EXPECT_EQ(format_bound(whole), "2024-01-31 15:30:00");
  EXPECT_EQ(format_bound(fraction), "2024-01-31 15:30:07.000005");
  EXPECT_EQ(format_minute(fraction), "01/31/2024 15:30");
  // Each stored form reads back to what it holds.
  EXPECT_EQ(parse_known_date_time(format_full(fraction)), fraction);
  EXPECT_EQ(parse_known_date_time(format_bound(whole)), whole);
  // The minute form holds neither seconds nor fraction, so 15:30:07.000005 comes back as 15:30:00.
  EXPECT_EQ(parse_known_date_time(format_minute(fraction)), (DateTime{2024, 1, 31, 15, 30, 0, 0}));
}

TEST(DatesTest, FormatsOtherPatterns) {
  // The three-digit year shows the zero padding: 987 is written as 0987.
  const DateTime dt{987, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(format_date_time(dt, "%Y%m%d%H%M"), "098702030405");
  EXPECT_EQ(format_date_time(DateTime{2024, 1, 28, 0, 0, 0, 0}, "%A 100%%"), "Sunday 100%");
  EXPECT_THROW(format_date_time(dt, "%Q"), Error);
}

TEST(DatesTest, CalendarArithmeticCrossesMonthsYearsAndTheEpoch) {
  EXPECT_EQ(add_seconds(DateTime{2024, 2, 28, 23, 59, 59, 10}, 1), (DateTime{2024, 2, 29, 0, 0, 0, 10}));
  EXPECT_EQ(add_seconds(DateTime{2024, 1, 8, 0, 0, 0, 0}, -7 * 86400), (DateTime{2024, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(add_seconds(DateTime{1970, 1, 1, 0, 0, 0, 0}, -1), (DateTime{1969, 12, 31, 23, 59, 59, 0}));
  // One millisecond before the epoch has to round down to the previous second and leave 999000
  // microseconds; rounding towards zero would give a negative fraction.
  EXPECT_EQ(utc_from_epoch_milliseconds(-1), (DateTime{1969, 12, 31, 23, 59, 59, 999000}));
  EXPECT_STREQ(weekday_name(DateTime{2024, 1, 31, 0, 0, 0, 0}), "Wednesday");
  // A day before the epoch has a negative day number: three days back from Thursday, 1 January
  // 1970, is Monday.
  EXPECT_STREQ(weekday_name(DateTime{1969, 12, 29, 0, 0, 0, 0}), "Monday");
}

}  // namespace
}  // namespace dorvex
