/*
 * Drives the throttle with a fake clock to pin down when an error text may be reported again and
 * what count goes with it. Each check both counts the occurrence and says whether to report;
 * reading the count afterwards resets it unless told otherwise. The clock has to be moved between
 * checks, since the default window of 300 s is measured on it.
 */
#include "util/error_throttling.h"

#include <gtest/gtest.h>

#include "daemon/daemon_fakes.h"

namespace dorvex {
namespace {

using std::chrono::seconds;

// Checks fall on multiples of 45 s. The first at or past 300 is 315, the eighth check, and it
// carries the seven since the report at 0; the next window ends at 630 in the same way.
TEST(ErrorThrottlingTest, OneReportPerWindowCarryingTheCountSinceTheLastOne) {
  testing::FakeClock clock;
  ErrorThrottling throttling(clock);
  std::vector<std::pair<long, int>> reports;  // (second, count)
  for (int i = 0; i < 16; ++i) {  // the same error every 45 s for 675 s
    if (throttling.check_error_throttling("down")) reports.emplace_back(clock.elapsed().count(), throttling.get_error_count("down"));
    clock.sleep_for(seconds(45));
  }
  EXPECT_EQ(reports, (std::vector<std::pair<long, int>>{{0, 1}, {315, 7}, {630, 7}}));
}

// For "a", the checks at 299 s and 300 s make the count 2, as the first was already read and
// reset. "b" was never read, so its 1 is still there.
TEST(ErrorThrottlingTest, TextsAreCountedApartAndTheWindowIsInclusive) {
  testing::FakeClock clock;
  ErrorThrottling throttling(clock);
  EXPECT_TRUE(throttling.check_error_throttling("a"));
  EXPECT_TRUE(throttling.check_error_throttling("b"));  // another text has its own window
  EXPECT_EQ(throttling.get_error_count("a"), 1);
  clock.sleep_for(seconds(299));
  EXPECT_FALSE(throttling.check_error_throttling("a"));
  clock.sleep_for(seconds(1));
  EXPECT_TRUE(throttling.check_error_throttling("a"));  // exactly 300 s after the last report
  EXPECT_EQ(throttling.get_error_count("a", /*reset=*/false), 2);
  EXPECT_EQ(throttling.get_error_count("a"), 2);
  EXPECT_EQ(throttling.get_error_count("a"), 0);
  EXPECT_EQ(throttling.get_error_count("b"), 1);
  EXPECT_EQ(throttling.get_error_count("never seen"), 0);
  EXPECT_FALSE(throttling.check_error_throttling("a", seconds(600)));  // a caller's own window
}

}  // namespace
}  // namespace dorvex
