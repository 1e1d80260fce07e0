/*
 * Runs callables through the retry loop and checks how often they are called, how long the loop
 * pauses and which error or result comes out. Pauses go to a recording clock and random draws to a
 * scripted source, so back-off is compared exactly and costs no real time. Deadlines are
 * different: they follow the real steady clock, so those tests truly sleep and allow some slack.
 * The numbers after the callable are the attempts, the time-out of one attempt in seconds and the
 * initial delay in seconds.
 */
#include "util/retry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_clock.h"

namespace dorvex {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Chooses the high or low end of every range asked for, and records the ranges.
class ScriptedRandom : public RandomSource {
 public:
  explicit ScriptedRandom(bool take_high) : take_high_(take_high) {}
  // Returning an end of the range makes a pause predictable: one run with the low end and one with
  // the high end give the shortest and the longest pause.
  std::int64_t between(std::int64_t low, std::int64_t high) override {
    ranges.emplace_back(low, high);
    return take_high_ ? high : low;
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;

 private:
  bool take_high_;
};

// Seconds convert to milliseconds without loss, so the list can be compared directly with the
// clock's recorded sleeps.
std::vector<milliseconds> in_seconds(std::initializer_list<int> values) {
  std::vector<milliseconds> out;
  for (int v : values) out.push_back(seconds(v));
  return out;
}

TEST(RetryTest, OverloadedServerPausesLongerAndTheResultComesBack) {
  for (bool high : {false, true}) {
    testing::RecordingClock clock;
    ScriptedRandom random(high);
    int calls = 0;
    int result = run_method_with_number_attempts_and_timeout(
        [&] {
          // The count goes up before the test, so calls 1 and 2 fail and call 3 returns. That
          // leaves the fourth attempt unused and gives two pauses.
          if (++calls < 3) throw HttpStatusError(503, "busy");
          return 7;
        },
        4, 0, 1, clock, random);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(calls, 3);
    // 4 to 6 seconds, then 8 to 12 seconds.
    EXPECT_EQ(clock.sleeps, high ? in_seconds({6, 12}) : in_seconds({4, 8}));
    // The random extra runs from 0 to half the base pause: a base of 4 asks for 0 to 2, a base of
    // 8 for 0 to 4.
    EXPECT_EQ(random.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {0, 4}}));
  }
}

TEST(RetryTest, PausesDoubleFromTheInitialDelay) {
  struct Case {
    int status;  // 0: not an HTTP error
    int sleep_between;
    std::vector<milliseconds> low;
    std::vector<milliseconds> high;
  };
  // The base doubles with each failure and the extra is at most half of it in whole numbers. A
  // delay of 1 gives bases 1, 2, 4 and extras up to 0, 1, 2, hence 1, 3, 6 at the high end. Status
  // 500 and 503 start at four times the delay, so 5 gives 20, 40, 80 and at most 30, 60, 120.
  // Status 404 pauses like an error that is not HTTP, and a delay of 0 stays 0.
  const Case cases[] = {
      {0, 1, in_seconds({1, 2, 4}), in_seconds({1, 3, 6})},
      {404, 1, in_seconds({1, 2, 4}), in_seconds({1, 3, 6})},
      {500, 5, in_seconds({20, 40, 80}), in_seconds({30, 60, 120})},
      {503, 5, in_seconds({20, 40, 80}), in_seconds({30, 60, 120})},
      {0, 0, in_seconds({0, 0, 0}), in_seconds({0, 0, 0})},
  };
  for (const auto& c : cases) {
    for (bool high : {false, true}) {
      testing::RecordingClock clock;
      ScriptedRandom random(high);
      int calls = 0;
      EXPECT_THROW(run_method_with_number_attempts_and_timeout(
                       [&] {
                         ++calls;
                         if (c.status) throw HttpStatusError(c.status, "refused");
                         throw std::runtime_error("broken");
                       },
                       4, 0, c.sleep_between, clock, random),
                   std::exception);
      EXPECT_EQ(calls, 4);
      // Four attempts have three pauses between them; the last failure is raised at once, without
      // a fourth.
      EXPECT_EQ(clock.sleeps, high ? c.high : c.low) << "status " << c.status << " pause " << c.sleep_between;
    }
  }
}

TEST(RetryTest, MissingDestinationFileWaitsOneSecondAndIsRaisedAfresh) {
  testing::RecordingClock clock;
  ScriptedRandom random(true);
  int calls = 0;
  EXPECT_THROW(run_method_with_number_attempts_and_timeout(
                   [&]() -> int {
                     ++calls;
                     throw DestinationFileDoesNotExist("details");
                   },
                   4, 0, 5, clock, random),
               DestinationFileDoesNotExist);
  EXPECT_EQ(calls, 4);
  // This error has a fixed pause of one second that neither uses the delay of 5 nor doubles. No
  // random range is asked for either, so the high end chosen above has no effect.
  EXPECT_EQ(clock.sleeps, in_seconds({1, 1, 1}));
  EXPECT_TRUE(random.ranges.empty());
}

TEST(RetryTest, LastErrorPropagatesUnchanged) {
  testing::RecordingClock clock;
  ScriptedRandom random(false);
  try {
    run_method_with_number_attempts_and_timeout([]() -> void { throw HttpStatusError(404, "gone", "body"); }, 2, 0, 1,
                                                clock, random);
    FAIL() << "no error";
  } catch (const HttpStatusError& e) {
    // Status, message and body must all survive the retry loop, since callers may decide by them
    // what to do next.
    EXPECT_EQ(e.status(), 404);
    EXPECT_STREQ(e.what(), "gone");
    EXPECT_EQ(e.body(), "body");
  }
  EXPECT_EQ(clock.sleeps, in_seconds({1}));
}

TEST(RetryTest, DefaultsMakeOneAttemptWithoutPause) {
  testing::RecordingClock clock;
  ScriptedRandom random(false);
  int calls = 0;
  EXPECT_THROW(run_method_with_number_attempts_and_timeout([&] { ++calls; throw std::runtime_error("x"); }, 1, 0, 1,
                                                           clock, random),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(clock.sleeps.empty());
  // The result type follows the callable: a string here, an int or void in other tests.
  EXPECT_EQ(run_method_with_number_attempts_and_timeout([] { return std::string("ok"); }), "ok");
}

TEST(RetryTest, PauseFallsBackToTheInitialDelayWhenDoublingOverflows) {
  ScriptedRandom random(false);
  auto error = std::make_exception_ptr(std::runtime_error("x"));
  // Attempts count from 1, so attempt 3 with a delay of 3 gives 3 * 2 * 2 = 12. At attempt 70 the
  // factor would be 2 to the power 69, too large for 64 bits, and the plain delay of 3 is used
  // instead.
  EXPECT_EQ(retry_detail::pause_seconds(error, 70, 3, random), 3);
  EXPECT_EQ(retry_detail::pause_seconds(error, 3, 3, random), 12);
}

// Real time from here on: the attempt's deadline is the steady clock's.

TEST(RetryTest, AttemptBlockedInDeadlineHonouringWaitEndsNearItsTimeOut) {
  // The pause between the two attempts is only recorded, so the real time measured below is that
  // of the attempts alone.
  testing::RecordingClock pauses;
  ScriptedRandom random(false);
  int calls = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run_method_with_number_attempts_and_timeout(
                   [&] {
                     ++calls;
                     // Waits the way a child-process or socket wait does: in slices that end at
                     // the deadline, checking it after each.
                     for (;;) {
                       system_clock_instance().sleep_for(milliseconds(200));
                       check_deadline();
                     }
                     return 1;
                   },
                   2, 1, 1, pauses, random),
               TimeoutError);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(pauses.sleeps, in_seconds({1}));
  // Two attempts of one second each take about 2000 ms. The lower bound shows that the second
  // attempt got a full second of its own; the upper one leaves room for a slow machine.
  EXPECT_GE(elapsed, milliseconds(1900));
  EXPECT_LT(elapsed, milliseconds(4000));
}

TEST(RetryTest, FailureAfterTheDeadlineIsReportedAsTimeOut) {
  testing::RecordingClock pauses;
  ScriptedRandom random(false);
  int calls = 0;
  try {
    run_method_with_number_attempts_and_timeout(
        [&] {
          ++calls;
          // Gives up the way a killed child or a cut connection does: with an error of its own.
          std::this_thread::sleep_for(milliseconds(1100));
          // The sleep of 1100 ms outlasts the time-out of one second without checking the
          // deadline, so this error arrives late. The retry loop must then report the time-out,
          // not the error that was its consequence.
          throw std::runtime_error("connection reset");
        },
        1, 1, 1, pauses, random);
    FAIL() << "no error";
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Timeout exception! ");
  }
  EXPECT_EQ(calls, 1);
}

TEST(RetryTest, AttemptWithinItsTimeOutKeepsItsResultAndItsError) {
  testing::RecordingClock pauses;
  ScriptedRandom random(false);
  int calls = 0;
  // With 60 seconds to spare the deadline plays no part: the first failure is retried as usual,
  // and the single attempt further down raises its own error type.
  EXPECT_EQ(run_method_with_number_attempts_and_timeout(
                [&] {
                  if (++calls == 1) throw std::runtime_error("first fails");
                  return 5;
                },
                2, 60, 1, pauses, random),
            5);
  EXPECT_THROW(run_method_with_number_attempts_and_timeout([] { throw std::logic_error("own"); }, 1, 60, 1, pauses,
                                                           random),
               std::logic_error);
}

TEST(RetryTest, ExpiredEnclosingDeadlineStopsFurtherAttempts) {
  testing::RecordingClock pauses;
  ScriptedRandom random(false);
  int calls = 0;
  // This deadline of 50 ms ends long before the 60 seconds of an attempt. The first attempt fails
  // after 100 ms, when the enclosing deadline has passed, so the error becomes a time-out and the
  // other four attempts and their pauses are dropped.
  DeadlineScope outer(milliseconds(50));
  EXPECT_THROW(run_method_with_number_attempts_and_timeout(
                   [&] {
                     ++calls;
                     std::this_thread::sleep_for(milliseconds(100));
                     throw std::runtime_error("slow failure");
                   },
                   5, 60, 1, pauses, random),
               TimeoutError);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(pauses.sleeps.empty());
}

}  // namespace
}  // namespace dorvex
