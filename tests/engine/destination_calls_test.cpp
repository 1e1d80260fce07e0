// The guarded destination calls: each attempt has a real time limit, failures are retried with
// pauses taken through the clock, and the last error propagates.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/errors.h"
#include "engine/destination_calls.h"
#include "support/fake_clock.h"

namespace dorvex {
namespace {

// Checks DestinationCalls against a scripted adapter instead of a real destination. Each test
// builds its own DestinationCalls from the fixture's limits, clock and random source, after
// changing any limits it needs. Calls pass through that object to the adapter, whose counters show
// how many attempts arrived, while clock.sleeps records the pauses taken. The random source
// answers with the low bound of the requested range, which keeps the pause lengths exact.
class FixedRandom : public RandomSource {
 public:
  std::int64_t between(std::int64_t low, std::int64_t) override { return low; }
};

// An adapter whose upload takes `upload_time` and fails the first `failures` times.
class ScriptedAdapter : public DestinationAdapter {
 public:
  void connect() override { ++connects; }
  OutId send_backup_to_destination(const std::string&, const std::string& name) override {
    ++uploads;
    std::this_thread::sleep_for(upload_time);
    // The counter has already gone up, so failures = 3 refuses uploads 1, 2 and 3 and lets the
    // fourth through. A refused attempt has also slept for upload_time.
    if (uploads <= failures) throw Error("upload refused");
    return "id-" + name;
  }
  std::int64_t get_uploaded_file_size(const std::string&, const OutId&) override { return 0; }
  void close_connection() override { ++closes; }
  std::vector<std::string> get_file_names_placed_at_destination() override { return {}; }
  void delete_file(const std::string&, const OutId&) override {}
  bool is_file_exist(const std::string&, const OutId&) override { return exists; }
  void download_file(const std::string&, const std::string&, const OutId&) override {}
  void test_destination(const std::string&, const std::string&) override {}

  std::chrono::milliseconds upload_time{0};
  int failures = 0;
  int connects = 0, uploads = 0, closes = 0;
  bool exists = true;
};

class DestinationCallsTest : public ::testing::Test {
 protected:
  DestinationLimits limits;
  testing::InstantClock clock;
  FixedRandom random;
  ScriptedAdapter adapter;
};

TEST_F(DestinationCallsTest, AnUploadThatOutlivesItsLimitFailsEveryAttemptWithATimeout) {
  limits.upload_seconds = 1;
  limits.attempts = 2;
  // The adapter really sleeps 0.3 s past the one-second limit, so both attempts run out of time.
  adapter.upload_time = std::chrono::milliseconds(1300);
  DestinationCalls calls(limits, clock, random);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(calls.upload(adapter, "/tmp/", "a.zip"), TimeoutError);
  EXPECT_EQ(2, adapter.uploads);
  // Two attempts of at most about their limit each: the limit is enforced, not the adapter's pace.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  // Two attempts have one pause between them; none follows the last failure.
  ASSERT_EQ(1u, clock.sleeps.size());
}

TEST_F(DestinationCallsTest, FailedAttemptsAreRetriedWithGrowingPausesUntilOneSucceeds) {
  adapter.failures = 3;
  DestinationCalls calls(limits, clock, random);
  EXPECT_EQ(OutId("id-a.zip"), calls.upload(adapter, "/tmp/", "a.zip"));
  EXPECT_EQ(4, adapter.uploads);
  // Three failures give three pauses, doubling from one second.
  EXPECT_EQ((std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(2),
                                                     std::chrono::seconds(4)}),
            clock.sleeps);

  // The adapter compares its running total with failures, so without this reset the next upload
  // would be number 5 and succeed at once.
  adapter.uploads = 0;
  adapter.failures = 4;
  try {
    calls.upload(adapter, "/tmp/", "a.zip");
    FAIL() << "four failed attempts must raise";
  } catch (const Error& error) {
    // The default limits stop after the fourth failure, and the adapter's own message comes out
    // unchanged.
    EXPECT_STREQ("upload refused", error.what());
  }
  EXPECT_EQ(4, adapter.uploads);
}

TEST_F(DestinationCallsTest, ConnectCloseAndExistenceChecksReachTheAdapter) {
  DestinationCalls calls(limits, clock, random);
  calls.connect(adapter);
  EXPECT_TRUE(calls.is_file_exist(adapter, "a.zip", std::nullopt));
  adapter.exists = false;
  EXPECT_FALSE(calls.is_file_exist(adapter, "a.zip", std::nullopt));
  calls.close(adapter);
  EXPECT_EQ(1, adapter.connects);
  EXPECT_EQ(1, adapter.closes);
}

}  // namespace
}  // namespace dorvex
