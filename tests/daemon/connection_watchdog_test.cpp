// The connection watchdog pass against the service emulator and a private MariaDB that stops and
// comes back: the first check reports, an unchanged state does not, each flip does.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "daemon/connection_watchdog.h"
#include "service/remote_server_request.h"
#include "store/local_db.h"
#include "support/real_servers.h"
#include "support/registration.h"
#include "support/server_connections.h"
#include "support/service_emulator.h"
#include "support/temp_app_dir.h"

namespace dorvex {
namespace {

using nlohmann::json;

// The two tests share one rhythm: change something, call pass(), then look at reported(). That
// list keeps growing over a test because it is rebuilt from the calls the emulator has kept, so
// the size checks are totals, not the result of the last pass.
class ConnectionWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string skip = testing::skip_reason_without({"mariadb-install-db", "mariadbd", "mysql", "python3"});
    // The skip returns from SetUp with both pointers still null; gtest then leaves the test body
    // out, so nothing dereferences them.
    if (!skip.empty()) GTEST_SKIP() << skip;
    emulator_ = std::make_unique<testing::ServiceEmulator>();
    db_ = std::make_unique<testing::MariaDbServer>();
    LocalDB local;
    local.create_db_tables_and_update_db_version();
    // The key comes from an account created on this emulator, so the emulator knows the agent.
    // Without a registered agent a pass does nothing, as the last test here shows.
    testing::register_agent(local, emulator_->create_account("acme").at("SecretKey"));
    // Id 55 is what ties things together: both jobs inserted below carry it as their
    // JobCredentialsId.
    local.add_connection(testing::mariadb_connection(*db_, 55, "main db"));
    // Two jobs on the one connection: it is still tested and reported once.
    local.execute("INSERT INTO Job (JobId, JobName, IsScheduled, JobCredentialsId) VALUES (1, 'a', 0, 55), (2, 'b', 0, 55)");
  }

  // The state records the emulator received, flattened, in order.
  std::vector<json> reported() const {
    // One call can carry several states, so the sizes the tests compare count states rather than
    // calls.
    std::vector<json> states;
    for (const json& call : emulator_->dbms_states())
      for (const json& state : call.at("States")) states.push_back(state);
    return states;
  }
  // The database handle and the service client are built anew for each pass, so what one pass
  // knows about the previous one cannot come from these two objects.
  void pass() const {
    LocalDB local;
    RemoteServerRequest service;
    check_dbms_connections(local, service, system_clock_instance());
  }

  // Declared first so that the directory exists before SetUp opens the database and is destroyed
  // last, after both servers have gone.
  testing::TempAppDir app_;
  std::unique_ptr<testing::ServiceEmulator> emulator_;
  std::unique_ptr<testing::MariaDbServer> db_;
};

// Five passes give running totals of 1, 1, 2, 2, 3, with the states 0 (reachable), 1 (down) and 0
// again. The repeated passes are what prove that an unchanged state stays quiet.
TEST_F(ConnectionWatchdogTest, ReportsTheFirstStateThenOnlyChanges) {
  pass();
  std::vector<json> states = reported();
  // An assertion rather than an expectation, because the lines below index into the vector.
  ASSERT_EQ(states.size(), 1u) << json(states);
  EXPECT_EQ(states[0].at("StateActivityDbms"), 0);
  EXPECT_EQ(states[0].at("ServerName"), "main db");
  EXPECT_EQ(states[0].at("ServerType"), 4);
  EXPECT_EQ(states[0].at("ErrorDetail"), "");
  pass();
  EXPECT_EQ(reported().size(), 1u);

  db_->halt();
  pass();
  states = reported();
  ASSERT_EQ(states.size(), 2u) << json(states);
  EXPECT_EQ(states[1].at("StateActivityDbms"), 1);
  EXPECT_NE(states[1].at("ErrorDetail").get<std::string>().find("Can't connect"), std::string::npos) << states[1];
  // The error text leaves the machine in the report, so it must not carry the database password.
  EXPECT_EQ(states[1].at("ErrorDetail").get<std::string>().find(testing::MariaDbServer::kPassword), std::string::npos);
  pass();
  EXPECT_EQ(reported().size(), 2u);  // still down: nothing new

  db_->resume();
  pass();
  states = reported();
  ASSERT_EQ(states.size(), 3u) << json(states);
  EXPECT_EQ(states[2].at("StateActivityDbms"), 0);
  EXPECT_EQ(states[2].at("ErrorDetail"), "");
  // The stored state has to follow the last flip, back to 0 here, and not stay at the outage's 1.
  const auto row = LocalDB().fetch_one("SELECT State FROM DBMSState");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->integer("State"), 0);
}

// A refused report reaches the caller as an Error that wraps the service's own message. The state
// is not offered again afterwards: the second pass, with the fault gone and the database
// unchanged, leaves the emulator with no states at all.
TEST_F(ConnectionWatchdogTest, ARejectedNotificationRaisesAndIsNotSentAgain) {
  emulator_->add_fault("NotifyAboutBadConnectionWithDbms", "failure", json{{"message", "alerts are off"}});
  try {
    pass();
    // FAIL records the failure and returns from the test, so it does not land in the handler
    // below.
    FAIL() << "a rejected notification passed";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to check a DBMS connection's state. \"alerts are off\". ");
  }
  emulator_->clear_faults();
  pass();
  EXPECT_TRUE(reported().empty());
}

// The job and the connection match on id 9, so there is something to check; the missing agent is
// what keeps DBMSState empty.
TEST(ConnectionWatchdog, DoesNothingWithoutARegisteredAgent) {
  testing::TempAppDir app;
  LocalDB local;
  local.create_db_tables_and_update_db_version();
  local.execute("INSERT INTO Connection (ServerType, Host, ConnCredentialId) VALUES ('mysql', '127.0.0.1', 9)");
  local.execute("INSERT INTO Job (JobId, JobName, IsScheduled, JobCredentialsId) VALUES (1, 'a', 0, 9)");
  RemoteServerRequest service;  // would fail: no service is configured
  check_dbms_connections(local, service, system_clock_instance());
  EXPECT_FALSE(local.fetch_one("SELECT * FROM DBMSState"));
}

}  // namespace
}  // namespace dorvex
