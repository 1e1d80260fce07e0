// The agent mode read from the stored poll terms.
#include <gtest/gtest.h>

#include "listener/agent_mode.h"
#include "support/registered_agent.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"
#include "util/date_time.h"
#include "util/dates.h"

namespace dorvex {
namespace {

// Saves one expiration after another in the stored poll terms and checks that GetAgentMode and
// IsIntensiveMode agree on each. A time 60 or 120 seconds ahead gives Intensive; one second past,
// unreadable text and a missing row, both before the first save and after the removal, give Quiet.
TEST(AgentModeTest, IntensiveOnlyWhileTheStoredExpirationIsNotPast) {
  testing::TempAppDir app;
  LocalDB db;
  db.create_db_tables_and_update_db_version();
  testing::InstantClock clock;
  EXPECT_EQ(GetAgentMode(db, clock), "Quiet");  // no row

  const DateTime now = local_now(clock);
  struct Case {
    std::string expiration;
    std::string mode;
  };
  // The second pattern drops the seconds, so it needs the larger margin: losing up to 59 of 120
  // seconds still leaves the time at least 61 seconds ahead.
  const std::vector<Case> cases{
      {format_full(add_seconds(now, 60)), "Intensive"},
      {format_date_time(add_seconds(now, 120), "%m/%d/%Y %H:%M"), "Intensive"},  // any known pattern
      {format_full(add_seconds(now, -1)), "Quiet"},
      {"soon", "Quiet"},  // unreadable counts as past
  };
  for (const Case& c : cases) {
    db.save_request_params(c.expiration, 5000);
    EXPECT_EQ(GetAgentMode(db, clock), c.mode) << c.expiration;
    EXPECT_EQ(IsIntensiveMode(db, clock), c.mode == "Intensive") << c.expiration;
  }
  db.remove_request_params();
  EXPECT_EQ(GetAgentMode(db, clock), "Quiet");
}

}  // namespace
}  // namespace dorvex
