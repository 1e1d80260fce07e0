#include <gtest/gtest.h>

#include <sstream>

#include "core/errors.h"
#include "daemon/app.h"
#include "daemon/daemon_fakes.h"

namespace dorvex {
namespace {

using testing::FakeClock;
using testing::FakeServices;
using testing::RecordingEvents;

struct StartupFixture {
  StartupFixture() : app(services, events, clock) {}
  FakeServices services;
  RecordingEvents events;
  FakeClock clock;
  App app;
};

Row agent_row() {
  Row row;
  row.set("AgentKey", std::string("k"));
  return row;
}

TEST(SetupAppSettingsTest, SkippedWithoutAnAgent) {
  StartupFixture f;
  f.app.setup_app_settings();
  EXPECT_EQ(f.services.calls, std::vector<std::string>{"get_agent"});
  EXPECT_TRUE(f.events.events.empty());
}

TEST(SetupAppSettingsTest, RenewsVersionSessionAndToolsThenSendsThem) {
  StartupFixture f;
  f.services.agent = agent_row();
  f.app.setup_app_settings();
  EXPECT_EQ(f.services.calls, (std::vector<std::string>{"get_agent", "update_version", "renew_session", "get_agent",
                                                         "renew_utils", "update_agent_on_service"}));
  EXPECT_TRUE(f.events.events.empty());
}

TEST(SetupAppSettingsTest, RefusalsAndErrorsAreReportedConnectionErrorsOnlyLogged) {
  struct Case {
    const char* name;
    ServiceReply reply;
    const char* failing_step;
    const char* expected_text;  // nullptr: nothing reported
  };
  const Case cases[] = {
      {"connection error", {false, true, "no route"}, nullptr, nullptr},
      {"refused", {false, false, "Agent is blocked"}, nullptr, "Agent is blocked"},
      {"step fails", {true, false, ""}, "renew_utils", "disk full"},
  };
  for (const auto& c : cases) {
    StartupFixture f;
    f.services.agent = agent_row();
    f.services.reply = c.reply;
    if (c.failing_step) f.services.failures[c.failing_step] = "disk full";
    f.app.setup_app_settings();
    if (!c.expected_text) {
      EXPECT_TRUE(f.events.events.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(f.events.events.size(), 1u) << c.name;
    EXPECT_EQ(f.events.events[0].event, ClientEvent::TraceClientError) << c.name;
    EXPECT_EQ(f.events.events[0].text, c.expected_text) << c.name;
    EXPECT_EQ(f.events.events[0].prefix, "Error send application settings to server:") << c.name;
  }
}

TEST(CleanupProcessTest, FailureIsReportedAndStartupGoesOn) {
  StartupFixture f;
  f.services.failures["delete_stopped"] = "locked";
  f.app.cleanup_process();
  ASSERT_EQ(f.events.events.size(), 1u);
  EXPECT_EQ(f.events.events[0].event, ClientEvent::FailedRunLogsCollector);
  EXPECT_EQ(f.events.events[0].text, "Failed to manage terminated process: locked");
}

TEST(StartAppTest, DatabaseFailureIsReportedAndRaisedBeforeDetaching) {
  StartupFixture f;
  f.services.failures["create_db"] = "file is not a database";
  try {
    f.app.start_app();
    FAIL() << "start_app returned";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "file is not a database");
  }
  ASSERT_EQ(f.events.events.size(), 1u);
  EXPECT_EQ(f.events.events[0].event, ClientEvent::TraceFailedRunApp);
  EXPECT_EQ(f.services.calls, std::vector<std::string>{"create_db"});
}

Row backup_process(std::int64_t main_runner_id) {
  Row row;
  row.set("MainRunnerId", main_runner_id);
  return row;
}

TEST(StopAppTest, TriesEveryBackupAndNeverClaimsAFailedCancellation) {
  StartupFixture none;
  std::ostringstream quiet;
  EXPECT_EQ(none.app.stop_app(quiet), 0);
  EXPECT_EQ(quiet.str(), "");

  StartupFixture f;
  f.services.backup_processes = {backup_process(11), backup_process(12)};
  f.services.failures["cancel:11"] = "Cancelling a backup run is not available yet in this version of the agent. ";
  std::ostringstream out;
  EXPECT_EQ(f.app.stop_app(out), 1);
  EXPECT_EQ(f.services.count("cancel:12"), 1u);  // tried although the first failed
  EXPECT_NE(out.str().find("Failed to cancel the backup run 11: Cancelling a backup run is not available yet"),
            std::string::npos);
  EXPECT_EQ(out.str().find("run 12"), std::string::npos);

  StartupFixture unreadable;
  unreadable.services.failures["get_backups"] = "no database";
  std::ostringstream err;
  EXPECT_EQ(unreadable.app.stop_app(err), 1);
  EXPECT_NE(err.str().find("Failed to read the running backups"), std::string::npos);
}

}  // namespace
}  // namespace dorvex
