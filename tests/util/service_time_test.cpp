/*
 * Converts between "/Date(milliseconds)/" stamps and date-times, in both directions. Parsing is
 * strict and yields UTC, while making a stamp from a local date-time depends on the TZ setting,
 * which the last test changes for its own duration.
 */
#include "util/service_time.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "date_time_printer.h"
#include "support/fake_clock.h"
#include "scoped_time_zone.h"

namespace dorvex {
namespace {

TEST(ServiceTimeTest, StampConvertsToUtcDateTime) {
  EXPECT_EQ(get_time_from_milliseconds("/Date(86400000)/"), (DateTime{1970, 1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(get_time_from_milliseconds("/Date(0)/"), (DateTime{1970, 1, 1, 0, 0, 0, 0}));
  // The last 250 of the count are milliseconds; the last field holds microseconds, hence 250000.
  EXPECT_EQ(get_time_from_milliseconds("/Date(1710080742250)/"), (DateTime{2024, 3, 10, 14, 25, 42, 250000}));
  // The count is UTC; a zone suffix only tells where the sender was.
  EXPECT_EQ(parse_service_time_stamp("/Date(1710080742250+0545)/"), 1710080742250);
  EXPECT_EQ(parse_service_time_stamp("/Date(1710080742250-0330)/"), 1710080742250);
}

TEST(ServiceTimeTest, AnythingElseFailsWithTheConversionError) {
  try {
    get_time_from_milliseconds("2024-01-01");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Failed to convert 2024-01-01 to date: Unknow format.");
  }
  // A zone suffix needs exactly four digits, the count must fit 64 bits, and 253402300800000 is
  // the first millisecond of year 10000, one past the largest accepted value.
  for (const char* bad : {"", "/Date()/", "/Date(-5)/", "/Date(12)/x", "x/Date(12)/", "/Date(12)", "Date(12)/",
                          "/Date(1 2)/", "/Date(12+01)/", "/Date(12+01000)/", "/date(12)/",
                          "/Date(99999999999999999999)/", "/Date(253402300800000)/"}) {
    EXPECT_THROW(get_time_from_milliseconds(bad), Error) << bad;
  }
  EXPECT_EQ(get_time_from_milliseconds("/Date(253402300799999)/"), (DateTime{9999, 12, 31, 23, 59, 59, 999000}));
}

TEST(ServiceTimeTest, MakesStamps) {
  EXPECT_EQ(make_service_time_stamp(123), "/Date(123)/");
  testing::RecordingClock clock(std::chrono::system_clock::time_point(std::chrono::microseconds(1710080742250600)));
  // The clock stands at 250.6 ms past the second, which rounds up to 251.
  EXPECT_EQ(service_time_stamp_now(clock), "/Date(1710080742251)/");
  testing::require_zone_database();
  testing::ScopedTimeZone zone("America/St_Johns");
  // Midnight in this zone is 03:30 UTC in January, and the 999999 microseconds are dropped, not
  // rounded.
  EXPECT_EQ(service_time_stamp_of_local(DateTime{2024, 1, 1, 0, 0, 0, 999999}), "/Date(1704079800000)/");
  EXPECT_EQ(parse_service_time_stamp(service_time_stamp_now(clock)), 1710080742251);
}

}  // namespace
}  // namespace dorvex
