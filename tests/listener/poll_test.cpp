// The poll cycle against the service emulator: Check3, GetSimple, the stored poll terms and
// ConfirmCheck, and how each kind of failure ends a cycle.
#include <gtest/gtest.h>

#include "config/agent_settings.h"
#include "core/errors.h"
#include "daemon/agent_app_services.h"
#include "daemon/app.h"
#include "support/registered_agent.h"
#include "listener/message_types.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {
namespace {

using testing::InlineLauncher;
using testing::RegisteredAgent;
using testing::json;
using namespace std::chrono_literals;

TEST(PollTest, AQuietPollAsksOnceAndConfirmsNothing) {
  RegisteredAgent agent;
  ServerMessage(agent.seams()).pin_remote_server();
  json checks = agent.emulator.calls("Check3");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["status"], 200);
  EXPECT_EQ(checks[0]["query"]["sessionId"], agent_settings().session_id);
  EXPECT_TRUE(agent.emulator.calls("GetSimple").empty());
  EXPECT_TRUE(agent.emulator.calls("ConfirmCheck").empty());
}

TEST(PollTest, PollTermsAreStoredConfirmedAndSetTheIntervalUntilTheyExpire) {
  RegisteredAgent agent;
  agent.emulator.fast_poll(agent.agent_id, 5000, 600000);
  ServerMessage listener(agent.seams());
  listener.pin_remote_server();

  LocalDB db;
  auto terms = db.get_request_params();
  ASSERT_TRUE(terms);
  EXPECT_EQ(terms->integer("RequestInterval"), 5000);
  auto expiration = parse_date_time(terms->text("RequestExpiration").value_or(""), FULL_DATE_TIME_PATTERN);
  ASSERT_TRUE(expiration);
  const std::int64_t ahead = naive_microseconds(*expiration) - naive_microseconds(local_now(agent.clock));
  EXPECT_NEAR(static_cast<double>(ahead), 600e6, 5e6);

  json confirms = agent.emulator.calls("ConfirmCheck");
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0]["status"], 200);
  EXPECT_EQ(confirms[0]["body"]["HasMessages"], false);
  EXPECT_EQ(confirms[0]["body"]["AgentId"], agent.agent_id);
  EXPECT_EQ(confirms[0]["body"]["RequestParameters"], (json{{"CheckInterval", 5000}, {"CheckDuration", 600000}}));
  // The emulator accepts a confirmation only with a CreatedDateUtc its Check3 issued.
  EXPECT_TRUE(confirms[0]["body"]["CreatedDateUtc"].is_string());

  EXPECT_EQ(get_pin_interval(db, agent.clock), 5);
  agent.clock.shift = 601s;
  EXPECT_EQ(get_pin_interval(db, agent.clock), 45);

  // The service ended its order once it was confirmed: the next quiet poll confirms nothing.
  agent.clock.shift = 0s;
  listener.pin_remote_server();
  EXPECT_EQ(agent.emulator.calls("ConfirmCheck").size(), 1u);
}

TEST(PollTest, ALostConnectionIsWaitedOutWithoutAnError) {
  RegisteredAgent agent;
  agent.emulator.add_fault("Check3", "connection_error");
  agent.emulator.fast_poll(agent.agent_id, 5000, 600000);
  ServerMessage(agent.seams()).pin_remote_server();
  EXPECT_EQ(agent.clock.sleeps, (std::vector<std::chrono::milliseconds>{20s}));
  EXPECT_TRUE(agent.emulator.calls("ConfirmCheck").empty());
  EXPECT_FALSE(LocalDB().get_request_params());
}

TEST(PollTest, ARefusedPollDropsThePollTermsAndRaisesTheServiceText) {
  RegisteredAgent agent;
  LocalDB().save_request_params("2999-01-01 00:00:00.000000", 1000);
  agent.emulator.add_fault("Check3", "failure", json{{"message", "The agent is blocked"}});
  try {
    ServerMessage(agent.seams()).pin_remote_server();
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "The agent is blocked");
  }
  EXPECT_FALSE(LocalDB().get_request_params());
}

TEST(PollTest, MessagesThatCannotBeFetchedAreNotConfirmed) {
  RegisteredAgent agent;
  agent.push(message_types::UPDATE_PROFILE, json::object());
  agent.emulator.add_fault("GetSimple", "failure", json{{"message", "Receiver is down"}});
  InlineLauncher launcher;
  EXPECT_THROW(ServerMessage(agent.seams(launcher.launcher())).pin_remote_server(), Error);
  agent.emulator.add_fault("GetSimple", "not_object");
  EXPECT_THROW(ServerMessage(agent.seams(launcher.launcher())).pin_remote_server(), Error);
  EXPECT_TRUE(agent.emulator.calls("ConfirmCheck").empty());
  EXPECT_TRUE(launcher.launched.empty());
}

TEST(PollTest, WithoutAnAgentKeyThePollEndsQuietlyWithoutARequest) {
  RegisteredAgent agent;
  agent_settings().agent_key.reset();
  EXPECT_NO_THROW(ServerMessage(agent.seams()).pin_remote_server());
  EXPECT_TRUE(agent.emulator.calls("Check3").empty());
}

TEST(PollTest, AnInactiveAgentSendsNoAnswerAndFallsBackToQuietPolling) {
  RegisteredAgent agent;
  std::int64_t id = agent.push(message_types::UPDATE_PROFILE, json::object());
  LocalDB db;
  db.update_agent_activity(agent.agent_key, false);
  db.save_request_params("2999-01-01 00:00:00.000000", 1000);
  InlineLauncher launcher;
  ServerMessage(agent.seams(launcher.launcher())).pin_remote_server();
  EXPECT_TRUE(agent.answers_of(id).empty());
  EXPECT_FALSE(db.get_request_params());
  auto row = db.fetch_one("SELECT EndAt FROM Message WHERE MessageId = ?", {id});
  ASSERT_TRUE(row);  // recorded, never answered
  EXPECT_TRUE(row->is_null("EndAt"));
}

// --- The daemon's polling loop over the real poll ------------------------------------------

struct StopLoop {};

// Counts the loop's own sleeps and ends the loop after a number of them.
class LoopClock : public testing::InstantClock {
 public:
  explicit LoopClock(int budget) : budget_(budget) {}
  void sleep_for(std::chrono::milliseconds duration) override {
    InstantClock::sleep_for(duration);
    if (--budget_ == 0) throw StopLoop{};
  }

 private:
  int budget_;
};

class RecordingEvents : public ClientEvents {
 public:
  using ClientEvents::send;
  void send(ClientEvent event, std::string_view text, std::string_view) noexcept override {
    sent.emplace_back(event, std::string(text));
  }
  std::vector<std::pair<ClientEvent, std::string>> sent;
};

TEST(PollingLoopTest, RepeatedHttpErrorsAreReportedOnceWithinTheWindowAndTheLoopGoesOn) {
  RegisteredAgent agent;
  // Three cycles fail with 500 on each of their four attempts, the fourth polls normally.
  agent.emulator.add_fault("Check3", "status", json{{"status", 500}, {"count", 12}});
  testing::InstantClock retry_clock;
  ServiceClientSeams client_seams;
  client_seams.clock = &retry_clock;
  RemoteServerRequest client(client_seams);
  ServerMessageSeams seams = agent.seams();
  seams.service = &client;
  RecordingEvents events;
  LoopClock loop_clock(4);
  AgentAppServices services(events, loop_clock, seams);
  App app(services, events, loop_clock);
  EXPECT_THROW(app.pin_remote_server_service(), StopLoop);

  EXPECT_EQ(agent.emulator.calls("Check3").size(), 13u);
  EXPECT_EQ(loop_clock.sleeps, (std::vector<std::chrono::milliseconds>{45s, 45s, 45s, 45s}));
  ASSERT_EQ(events.sent.size(), 1u);
  EXPECT_EQ(events.sent[0].first, ClientEvent::FailedPinServer);
  EXPECT_EQ(events.sent[0].second.rfind("The attempt to ping a remote server was unsuccessful (\"1\"). \"", 0), 0u)
      << events.sent[0].second;
  EXPECT_NE(events.sent[0].second.find("500"), std::string::npos) << events.sent[0].second;
  // The pauses between attempts grew four-fold after a 500: 4, 8 and 16 s plus their random part.
  ASSERT_EQ(retry_clock.sleeps.size(), 9u);
  EXPECT_GE(retry_clock.sleeps[0], 4s);
  EXPECT_GE(retry_clock.sleeps[2], 16s);
}

}  // namespace
}  // namespace dorvex
