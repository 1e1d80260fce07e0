// With debug logging on, the client's log lines name its calls but never carry the account's
// secret key, agent keys or access tokens.
#include <gtest/gtest.h>

#include "config/agent_settings.h"
#include "service/remote_server_request.h"
#include "service_fakes.h"
#include "support/debug_log.h"
#include "support/temp_app_dir.h"
#include "support/fake_clock.h"

namespace dorvex {
namespace {

using json = nlohmann::json;

// Runs calls that carry secrets through a scripted transport with debug logging on, then searches
// the whole log text. The client takes pointers to the fakes and the log is built on app, so the
// order of the members matters.
class LogMaskingTest : public ::testing::Test {
 protected:
  LogMaskingTest() {
    agent_settings() = AgentSettings{};
    // Also sets the current key, which trace_end_job needs and which the log must not show.
    agent_settings().agent_key = "KEY-agent-777";
  }
  ~LogMaskingTest() override { agent_settings() = AgentSettings{}; }
  std::string log_text() const { return log.text(); }

  testing::TempAppDir app;
  testing::DebugLog log{app};
  testing::FakeTransport transport;
  testing::RecordingClock clock;
  testing::EdgeRandom random;
  RemoteServerRequest client{{&transport, &clock, &random}};
};

TEST_F(LogMaskingTest, KeysAndTokensNeverReachTheLog) {
  transport.reply_data(json{{"AgentKey", "KEY-agent-777"}, {"AgentId", 101}});
  client.register_agent("SECRET-account-1", "db", json::object(), AgentVersion{1, 11, 4}, "s");
  transport.reply_data(json{{"AccessToken", "TOKEN-oauth-9"}, {"ExpiresAt", nullptr}});
  client.get_token_info("KEY-agent-777", 3);
  JobRunParameters run;
  run.job_id = 7;
  client.trace_end_job(run, LocalBackupRecord{5001, "FULL"});
  client.trace_application_event(json{{"ApplicationKey", "KEY-agent-777"}, {"EventType", "Run"}});
  // Four failures, one for each attempt, so the error path is logged with both keys in the request
  // as well.
  transport.reply(500, "down", 4);
  EXPECT_THROW(client.get_agent_info("SECRET-account-1", "KEY-agent-777"), HttpStatusError);

  const std::string text = log_text();
  // These checks come first because an empty log would pass the search for secrets. They prove
  // that the URL and body were really written.
  EXPECT_NE(text.find("RemoteServerRequest.register_agent"), std::string::npos) << text;
  EXPECT_NE(text.find("EndJob "), std::string::npos) << "the EndJob URL and body are logged";
  EXPECT_NE(text.find("\"NextScheduledBackup2\""), std::string::npos);
  for (const char* secret : {"SECRET-account-1", "KEY-agent-777", "TOKEN-oauth-9"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
  }
}

}  // namespace
}  // namespace dorvex
