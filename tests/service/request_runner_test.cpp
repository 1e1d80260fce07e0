// The request runner: what is retried, with which pauses, and what comes back as the local
// failure envelope at once. Fake transport and clock, so no test waits.
#include <gtest/gtest.h>

#include <chrono>

#include "config/agent_settings.h"
#include "core/errors.h"
#include "service/remote_server_request.h"
#include "service_fakes.h"
#include "support/temp_app_dir.h"
#include "support/fake_clock.h"

namespace dorvex {
namespace {

using std::chrono::seconds;
using Kind = HttpTransportError::Kind;

// Converts to milliseconds, so the result compares directly with the recorded sleeps: 4 becomes
// 4000 ms.
std::vector<std::chrono::milliseconds> pauses(std::initializer_list<int> whole_seconds) {
  std::vector<std::chrono::milliseconds> out;
  for (int s : whole_seconds) out.push_back(seconds(s));
  return out;
}

class RequestRunnerTest : public ::testing::Test {
 protected:
  // The agent settings outlive a single test, so they are reset on both sides: here to start from
  // defaults with a known key, and in the destructor so that the key does not leak into later
  // tests.
  RequestRunnerTest() {
    agent_settings() = AgentSettings{};
    agent_settings().agent_key = "agent-key-1";
  }
  ~RequestRunnerTest() override { agent_settings() = AgentSettings{}; }

  // The client is given pointers to fixture members, so a test can script the transport beforehand
  // and read its requests and the clock's sleeps afterwards.
  RemoteServerRequest client(RandomSource& random) { return RemoteServerRequest({&transport, &clock, &random}); }

  testing::TempAppDir app;
  testing::FakeTransport transport;
  testing::RecordingClock clock;
  testing::EdgeRandom low{false};
  testing::EdgeRandom high{true};
};

TEST_F(RequestRunnerTest, OverloadedServerIsTriedFourTimesWithQuadruplePauses) {
  struct Case {
    int status;
    bool high_random;
    std::vector<std::chrono::milliseconds> expected;
  };
  // The low pauses are four times the 1, 2 and 4 seconds that a refused connection gets in the
  // last test. The high random end stretches them by half, so 4, 8, 16 becomes 6, 12, 24.
  const Case cases[] = {
      {500, false, pauses({4, 8, 16})},
      {500, true, pauses({6, 12, 24})},
      {503, false, pauses({4, 8, 16})},
  };
  for (const auto& c : cases) {
    transport.requests.clear();
    clock.sleeps.clear();
    // Exactly four replies are queued. A fifth attempt would find the queue empty and get the
    // fake's default success, so no exception would come and ADD_FAILURE would report it.
    transport.reply(c.status, "Internal error", 4);
    auto request = client(c.high_random ? static_cast<RandomSource&>(high) : low);
    try {
      request.get_agent_status("k");
      ADD_FAILURE() << "no error after four attempts";
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), c.status);
    }
    EXPECT_EQ(transport.requests.size(), 4u);
    EXPECT_EQ(clock.sleeps, c.expected) << c.status << (c.high_random ? " high" : " low");
  }
}

TEST_F(RequestRunnerTest, OverloadedTwiceThenAnswerReturnsTheAnswer) {
  transport.reply(503, "busy", 2);
  transport.reply_data(nlohmann::json{{"IsActive", true}});
  auto envelope = client(low).get_agent_status("k");
  EXPECT_TRUE(envelope.is_success);
  EXPECT_EQ(envelope.data().at("IsActive"), true);
  EXPECT_EQ(clock.sleeps, pauses({4, 8}));
}

TEST_F(RequestRunnerTest, OtherRetriedFailuresUseTheBasePause) {
  // A 404, a refused or dropped connection and the end of the attempt's time are retried alike.
  transport.reply(404, "Not found");
  transport.fail<HttpTransportError>(1, Kind::Connection, std::string("Connection refused"));
  transport.fail<TimeoutError>(1);
  transport.reply_data(7);
  auto envelope = client(high).get_agent_status("k");
  EXPECT_TRUE(envelope.is_success);
  EXPECT_EQ(transport.requests.size(), 4u);
  // The pause grows with the number of the attempt and not with the kind of failure: three
  // different failures in a row still give one rising series. No pause follows the fourth attempt,
  // which succeeds.
  EXPECT_EQ(clock.sleeps, pauses({1, 3, 6}));

  transport.requests.clear();
  transport.fail<HttpTransportError>(4, Kind::Connection, std::string("Connection reset"));
  EXPECT_THROW(client(low).get_agent_status("k"), HttpTransportError);
  EXPECT_EQ(transport.requests.size(), 4u);
}

TEST_F(RequestRunnerTest, LocalFailuresAreNotRetriedAndComeBackAsEnvelope) {
  struct Case {
    std::function<void()> script;
    const char* reason;
  };
  // Each script is a lambda, so its step is queued only when its own case runs; queuing them all
  // up front would let one case consume another's reply.
  const Case cases[] = {
      {[&] { transport.reply(200, "<html>proxy page</html>"); }, "not JSON"},
      {[&] { transport.reply(200, "[1,2]"); }, "not a JSON object"},
      {[&] { transport.fail<HttpTransportError>(1, Kind::Local, std::string("No data arrived for 900 seconds")); },
       "No data arrived"},
      {[&] { transport.fail<Error>(1, std::string("URL rejected: Malformed input")); }, "Malformed"},
  };
  for (const auto& c : cases) {
    transport.requests.clear();
    clock.sleeps.clear();
    c.script();
    auto envelope = client(low).get_agent_status("k");
    EXPECT_FALSE(envelope.is_success);
    EXPECT_FALSE(envelope.is_connection_error);
    EXPECT_TRUE(envelope.data().is_null());
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(envelope.error_message.rfind("Failed to make a request to remote server. ", 0), 0u) << c.reason;
    EXPECT_NE(envelope.error_message.find(c.reason), std::string::npos) << envelope.error_message;
    // A retry would also have met the fake's default success and hidden the failure, so one
    // request and no sleep together show that the runner gave up at once.
    EXPECT_EQ(transport.requests.size(), 1u) << c.reason;
    EXPECT_TRUE(clock.sleeps.empty());
  }
}

TEST_F(RequestRunnerTest, ServiceRefusalIsReturnedUnchangedWithoutRetry) {
  transport.refuse("Unknown agent");
  auto envelope = client(low).get_agent_status("k");
  EXPECT_FALSE(envelope.is_success);
  EXPECT_EQ(envelope.error_message, "Unknown agent");
  EXPECT_EQ(transport.requests.size(), 1u);
}

TEST_F(RequestRunnerTest, EndJobAndCleanupHaveTheirOwnAttemptsAndPauses) {
  transport.fail<HttpTransportError>(4, Kind::Connection, std::string("refused"));
  JobRunParameters run;
  run.job_id = 7;
  run.backup_type = "FULL";
  EXPECT_THROW(client(low).trace_end_job(run, LocalBackupRecord{5001, "FULL"}), HttpTransportError);
  // Four attempts leave three gaps, doubling from 15 seconds. The low random source gives the
  // lower end of the pauses.
  EXPECT_EQ(clock.sleeps, pauses({15, 30, 60}));

  clock.sleeps.clear();
  transport.requests.clear();
  // Six replies match the six attempts of this operation. The five gaps double from 20 seconds and
  // add up to 620 seconds, which only a recording clock makes practical in a test.
  transport.reply(503, "busy", 6);
  EXPECT_THROW(client(low).get_backups_for_cleanup(CleanupQuery{7, 3, 1, "db", 30, 7}), HttpStatusError);
  EXPECT_EQ(transport.requests.size(), 6u);
  EXPECT_EQ(clock.sleeps, pauses({20, 40, 80, 160, 320}));
}

// The libcurl transport's failures reach the runner as the right kinds, without any service.
TEST_F(RequestRunnerTest, RealTransportMalformedAddressAndRefusedConnection) {
  app.write_file("web_api_protocol.txt", "ht tp://bad prefix");
  // With a null transport the client uses the real one, while the clock and random source stay
  // fake, so retries can still be counted without waiting.
  RemoteServerRequest malformed({nullptr, &clock, &low});
  auto envelope = malformed.get_agent_status("k");
  EXPECT_FALSE(envelope.is_success);
  EXPECT_EQ(envelope.error_message.rfind("Failed to make a request to remote server. ", 0), 0u);
  EXPECT_TRUE(clock.sleeps.empty());

  // Port 1 on loopback: nothing listens there, the connection is refused at once.
  app.write_file("deployment.json", R"({"service_base_address": "http://127.0.0.1:1/"})");
  // A new client is built after the address file is written. The malformed address caused no
  // sleeps, so the recorded list holds only the pauses of this client.
  RemoteServerRequest refused({nullptr, &clock, &low});
  EXPECT_THROW(refused.get_agent_status("k"), HttpTransportError);
  EXPECT_EQ(clock.sleeps, pauses({1, 2, 4}));
}

}  // namespace
}  // namespace dorvex
