/*
 * Checks the conversions between time spans, interval texts such as 1.02:03:04 and ISO 8601
 * durations. Formatted durations are also fed back into the parser, so writer and reader have to
 * agree on the form.
 */
#include "util/durations.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace dorvex {
namespace {

using std::chrono::milliseconds;

TEST(DurationsTest, FormatsTimeSpansAndDays) {
  EXPECT_EQ(format_time_duration(1, 5, 0), "PT1H5M0S");
  EXPECT_EQ(format_time_duration(0, 5, 0), "PT0H5M0S");
  // Hours are not carried over into days: 26 hours stay 26H.
  EXPECT_EQ(format_time_duration(std::chrono::seconds(26 * 3600 + 3 * 60 + 4)), "PT26H3M4S");
  EXPECT_EQ(format_days_duration(65), "P65D");
  EXPECT_EQ(format_days_duration(0), "P0D");
}

TEST(DurationsTest, IntervalTextBecomesTimeDuration) {
  EXPECT_EQ(interval_text_to_duration("01:05:00"), "PT1H5M0S");
  EXPECT_EQ(interval_text_to_duration("00:05:00"), "PT0H5M0S");
  // The number before the dot counts days, so 1 day and 2 hours become 26 hours.
  EXPECT_EQ(interval_text_to_duration("1.02:03:04"), "PT26H3M4S");
  // Minutes and seconds have to stay below 60, and a day prefix needs both its number and a single
  // dot.
  for (const char* bad : {"", "1:05", "01:05:00:00", "aa:bb:cc", "01:60:00", "01:00:60", "-1:00:00", "01:05:00 ",
                          ".01:00:00", "1.:01:00:00"}) {
    EXPECT_THROW(interval_text_to_duration(bad), Error) << bad;
  }
}

TEST(DurationsTest, ParsesTheFormsTheServiceUses) {
  struct Case {
    const char* text;
    std::int64_t millis;
  };
  // Anything below a millisecond is cut off, so 0.0009 s gives 0. The last case adds up
  // 604,800,000 + 172,800,000 + 10,800,000 + 240,000 + 5,006.
  const Case cases[] = {
      {"PT1H5M0S", 3'900'000},  {"PT0H5M0S", 300'000},  {"P65D", 65 * 86'400'000LL},
      {"PT36H", 129'600'000},   {"PT0.5S", 500},        {"PT1,25S", 1'250},
      {"PT0.0009S", 0},         {"P1W", 604'800'000},   {"P1DT2H", 93'600'000},
      {"P0D", 0},               {"PT90M", 5'400'000},   {"P1W2DT3H4M5.006S", 788'645'006},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_iso_duration(c.text), milliseconds(c.millis)) << c.text;
  }
}

TEST(DurationsTest, RefusesMalformedAndCalendarDurations) {
  // Years and months have no fixed length, so they are refused. Units also have to come in
  // descending order, and the last two texts lie just above one million days, or 24,000,000 hours.
  for (const char* bad : {"", "P", "PT", "P1Y", "P1M", "P1DT", "PT1D", "P1H", "PT1.5M", "PT1S1M", "P1D1W", "pt1h",
                          "P-1D", "PT1H ", " PT1H", "PT.5S", "PT1.S", "P1", "PTT1H", "P1DT1HT1M",
                          "P99999999999999999999D", "P1000001D", "PT24000001H"}) {
    EXPECT_THROW(parse_iso_duration(bad), Error) << bad;
  }
}

TEST(DurationsTest, FormattedDurationsReadBack) {
  // The last value is 40 days and 7 seconds, which is written as PT960H0M7S.
  for (std::int64_t seconds : {0LL, 59LL, 3600LL, 86399LL, 86400LL * 40 + 7}) {
    EXPECT_EQ(parse_iso_duration(format_time_duration(std::chrono::seconds(seconds))), milliseconds(seconds * 1000));
  }
  EXPECT_EQ(parse_iso_duration(format_days_duration(65)), milliseconds(65 * 86'400'000LL));
}

}  // namespace
}  // namespace dorvex
