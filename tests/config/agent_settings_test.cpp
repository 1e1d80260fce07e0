/*
 * Checks how rows of the local database become the process-wide AgentSettings and the polling
 * interval. Each test writes rows through db, calls reload_global_config() or get_pin_interval(),
 * and reads the effect back. The settings are a global that outlives a test, so the fixture resets
 * them before each one; without that, one test's values would leak into the next.
 */
#include "config/agent_settings.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {
namespace {

class AgentSettingsTest : public ::testing::Test {
 protected:
  AgentSettingsTest() {
    db.create_db_tables_and_update_db_version();
    agent_settings() = AgentSettings{};
    // A marker the tests can recognise: it is still there after a reload that found no agent, and
    // replaced by 'sess-1' after one that did.
    agent_settings().session_id = "initial-session";
  }
  void add_agent(const char* key, int active) {
    db.execute("INSERT INTO Agent (AgentKey, AgentId, IsActive, WorkingDir, SessionId, UtilsPath) "
               "VALUES (?, '42', ?, '/tmp/work/', 'sess-1', '{\"mysql-path\": \"/usr/bin/mysql\"}')",
               {std::string(key), std::int64_t(active)});
  }
  static std::string in_seconds(int seconds) { return format_full(add_seconds(local_now(), seconds)); }

  // Declared before db, so it is set up before the database object is built and torn down after
  // it.
  testing::TempAppDir app;
  LocalDB db;
};

TEST_F(AgentSettingsTest, NoAgentKeepsValuesAndRaisesUnregisterOnKey) {
  reload_global_config(db);
  EXPECT_FALSE(is_registred_agent());
  EXPECT_FALSE(is_active());
  EXPECT_THROW(get_agent_key(), UnregisterAgent);
  EXPECT_EQ(agent_settings().session_id, "initial-session");
  EXPECT_EQ(agent_settings().pin_interval, 45);
}

TEST_F(AgentSettingsTest, ReloadTakesTheAgentRecord) {
  add_agent("key-1", 1);
  reload_global_config(db);
  EXPECT_EQ(get_agent_key(), "key-1");
  EXPECT_TRUE(is_active());
  EXPECT_EQ(agent_settings().agent_id, "42");
  EXPECT_EQ(agent_settings().working_directory, "/tmp/work/");
  EXPECT_EQ(agent_settings().session_id, "sess-1");
  EXPECT_EQ(agent_settings().utils_path, "{\"mysql-path\": \"/usr/bin/mysql\"}");

  // Being registered and being active are separate: clearing IsActive keeps the agent registered,
  // while a NULL key ends the registration although the row is still there.
  db.execute("UPDATE Agent SET IsActive = 0");
  reload_global_config(db);
  EXPECT_TRUE(is_registred_agent());
  EXPECT_FALSE(is_active());
  db.execute("UPDATE Agent SET AgentKey = NULL");
  reload_global_config(db);
  EXPECT_FALSE(is_registred_agent());
}

TEST_F(AgentSettingsTest, PollIntervalFollowsTheRequestParameters) {
  struct Case {
    const char* name;
    std::string expiration;
    std::int64_t interval_ms;
    int expected;
  };
  // Milliseconds become whole seconds with the fraction dropped: 10000 gives 10 and 2500 gives 2.
  // An expiration 600 seconds in the past makes the interval fall back to 45.
  const Case cases[] = {
      {"future expiration", in_seconds(600), 10000, 10},
      {"cut to whole seconds", in_seconds(600), 2500, 2},
      {"past expiration", in_seconds(-600), 10000, 45},
      {"unreadable expiration counts as now", "tomorrow", 10000, 10},
  };
  for (const auto& c : cases) {
    db.save_request_params(c.expiration, c.interval_ms);
    reload_global_config(db);
    EXPECT_EQ(agent_settings().pin_interval, c.expected) << c.name;
  }
  // The last case left the interval at 10, so 45 here shows that a reload without parameters
  // restores the default instead of keeping the old value.
  db.remove_request_params();
  reload_global_config(db);
  EXPECT_EQ(agent_settings().pin_interval, 45);
}

TEST_F(AgentSettingsTest, PinIntervalFromTheDatabaseAcceptsEveryKnownPattern) {
  EXPECT_EQ(get_pin_interval(db), 45);
  // A full hour either way leaves room for a text without seconds to fall on the intended side of
  // now.
  db.save_request_params(format_minute(add_seconds(local_now(), 3600)), 5000);
  EXPECT_EQ(get_pin_interval(db), 5);
  db.save_request_params(format_minute(add_seconds(local_now(), -3600)), 5000);
  EXPECT_EQ(get_pin_interval(db), 45);
}

}  // namespace
}  // namespace dorvex
