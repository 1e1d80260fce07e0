// The runner against the emulator's injected faults, over the real libcurl transport.
#include <chrono>

#include "core/errors.h"
#include "emulator_fixture.h"
#include "service/http_transport.h"
#include "support/fake_clock.h"

namespace dorvex {
namespace {

using json = nlohmann::json;

// The base fixture gives each test its own emulator, and the constructor registers an agent there
// before the test body runs. Tests then queue faults by operation name, call through client, and
// compare what the emulator counted with the pauses recorded in clock.sleeps.
class FaultsTest : public testing::EmulatorTest {
 protected:
  // Registration goes through a client of its own, so it leaves clock.sleeps empty for the test.
  FaultsTest() { register_agent(setup); }

  RemoteServerRequest setup;
  testing::RecordingClock clock;
  // Only the clock is replaced. The null transport and random source leave the defaults in place.
  // The client keeps a pointer to clock, so clock must stay declared above it.
  RemoteServerRequest client{{nullptr, &clock, nullptr}};
};

TEST_F(FaultsTest, ServerErrorsAreRetriedWithGrowingPauses) {
  // The fault covers exactly four attempts. A fifth would succeed and reach ADD_FAILURE, so this
  // also pins the attempt limit.
  emulator.add_fault("Get", "status", json{{"status", 500}, {"count", 4}});
  try {
    client.get_agent_status(agent_key);
    ADD_FAILURE() << "no error after four attempts";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 500);
  }
  EXPECT_EQ(emulator.calls("Get").size(), 4u);
  ASSERT_EQ(clock.sleeps.size(), 3u);
  // The lower bounds double, 4, 8, 16, and each upper bound is half as much again. Pauses are cut
  // to whole seconds first, so 6.9 s counts as 6.
  const std::pair<int, int> ranges[] = {{4, 6}, {8, 12}, {16, 24}};
  for (std::size_t i = 0; i < 3; ++i) {
    auto pause = std::chrono::duration_cast<std::chrono::seconds>(clock.sleeps[i]).count();
    EXPECT_GE(pause, ranges[i].first);
    EXPECT_LE(pause, ranges[i].second);
  }

  // Without clearing, the three old pauses would be counted again. The new call must start back at
  // the shortest pause.
  clock.sleeps.clear();
  emulator.add_fault("Get", "status", json{{"status", 503}, {"count", 1}});
  EXPECT_TRUE(client.get_agent_status(agent_key).is_success);
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_GE(clock.sleeps[0], std::chrono::seconds(4));
}

TEST_F(FaultsTest, DroppedConnectionIsRetried) {
  emulator.add_fault("GetShort", "drop");
  ReplyEnvelope reply = client.get_short(agent_key, agent_id);
  EXPECT_TRUE(reply.is_success) << reply.error_message;
  EXPECT_EQ(emulator.calls("GetShort").size(), 2u);
  EXPECT_EQ(clock.sleeps.size(), 1u);
}

TEST_F(FaultsTest, BadBodiesAndRefusalsAreAnsweredAtOnce) {
  struct Case {
    const char* kind;
    json extra;
    const char* message_start;
    bool connection_error;
  };
  const Case cases[] = {
      {"not_json", json::object(), "Failed to make a request to remote server. ", false},
      {"not_object", json::object(), "Failed to make a request to remote server. ", false},
      {"connection_error", json::object(), "Service is temporarily unavailable", true},
      {"failure", json{{"message", "Agent is blocked"}}, "Agent is blocked", false},
  };
  for (const auto& c : cases) {
    // Calls add up over the cases, so each one is measured against the count just before it.
    const auto before = emulator.calls("Check3").size();
    emulator.add_fault("Check3", c.kind, c.extra);
    ReplyEnvelope reply = client.quick_listener_check(agent_key, session);
    EXPECT_FALSE(reply.is_success) << c.kind;
    EXPECT_EQ(reply.error_message.rfind(c.message_start, 0), 0u) << c.kind << ": " << reply.error_message;
    EXPECT_EQ(reply.is_connection_error, c.connection_error) << c.kind;
    EXPECT_EQ(emulator.calls("Check3").size(), before + 1) << c.kind << " is not retried";
  }
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(FaultsTest, HangingRequestIsCutAtTheAttemptLimitAndRetried) {
  // The hang of 4 s outlasts the limit of 1 s, and the 3 s bound lies between them. The recorded
  // pause takes no real time, otherwise the retry alone would break that bound.
  RemoteServerRequest quick({nullptr, &clock, nullptr, /*attempt_time_out_seconds=*/1});
  emulator.add_fault("Get", "hang", json{{"seconds", 4}, {"count", 1}});
  const auto start = std::chrono::steady_clock::now();
  ReplyEnvelope reply = quick.get_agent_status(agent_key);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(reply.is_success) << reply.error_message;
  EXPECT_GE(elapsed, std::chrono::milliseconds(950));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000)) << "the hung attempt was not cut";
  EXPECT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(emulator.calls("Get").size(), 2u);
}

TEST_F(FaultsTest, ServiceDownAltogetherReachesTheCallerAsError) {
  // The wildcard hits whatever operation comes next. Four drops use up all attempts, with three
  // pauses between them, and the caller gets an exception instead of an envelope.
  emulator.add_fault("*", "drop", json{{"count", 4}});
  EXPECT_THROW(client.get_agent_status(agent_key), HttpTransportError);
  EXPECT_EQ(clock.sleeps.size(), 3u);
}

}  // namespace
}  // namespace dorvex
