// Handlers that work from the local store alone: what they print, what they store and their exit
// codes. The flows that talk to the service run end to end in console_service_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "console/agent_settings_update.h"
#include "console/console_dispatcher.h"
#include "console/console_handler.h"
#include "console/registered_agent.h"
#include "console_fakes.h"
#include "store/local_db.h"
#include "support/temp_app_dir.h"
#include "util/host_info.h"

namespace dorvex {
namespace {

using testing::green;
using testing::red;

// Sends command lines through a ConsoleDispatcher in a temporary app directory, with the prompt
// and the lookups replaced by fakes, and compares the captured output, the exit code and the files
// left behind. The fixture's run empties the output buffer and dispatches one command line, while
// store opens the local database on first use, so a test decides when the database comes into
// being. Rows have to be stored before the command that reads them. The last two tests call helper
// functions directly and need no fixture. Expected errors are built from this message, failed and
// the colour helpers.
const std::string NOT_REGISTERED =
    "This server is not registered in DorvexCloud. You can do it by running dorvex -r -k <your_secret_key> -n "
    "<your_computer_name>. ";

// The wrapper adds a full stop and a space even when the text already ends with them, so
// failed("There are no connections. ") expects "There are no connections. . " between the red
// codes.
std::string failed(const std::string& text) { return red("Handling a console command has failed. " + text + ". "); }

class ConsoleHandlersTest : public ::testing::Test {
 protected:
  // A new dispatcher is built for each call, so nothing parsed in one run reaches the next. out_
  // is emptied first and afterwards holds the latest command's output alone. The program name goes
  // in front because the parser takes the command from the word after it.
  int run(std::vector<std::string> args, ConsoleSubservices* subservices = nullptr) {
    out_.str("");
    args.insert(args.begin(), "dorvex");
    ConsoleDispatcher dispatcher({out_, prompt_, connections_, versions_, subservices}, make_console_handler);
    return dispatcher.parse_console_command_with_params(args);
  }

  // Opening is put off until the first call, and the tables are created just that once.
  // UnregisteredServer depends on the delay: it checks that the commands alone leave no dorvex.db
  // behind.
  LocalDB& store() {
    if (!db_) {
      db_.emplace();
      db_->create_db_tables_and_update_db_version();
    }
    return *db_;
  }

  // The key is fixed and only IsActive varies, so a test can tell a missing agent from one that is
  // present but switched off.
  void store_agent(bool active) {
    store().execute(
        "INSERT INTO Agent (AgentKey, AgentId, AgentName, AccountName, IsActive) VALUES ('key-1', '7', 'web', "
        "'acme', ?)",
        {active});
  }

  // A job refers to a connection by credential_id, through its JobCredentialsId. The returned id
  // is the one the store gave the connection, and that is what --jobs prints as Connection-Id.
  std::int64_t store_connection(std::int64_t credential_id, const std::string& name) {
    NewConnection connection;
    connection.server_type = "mysql";
    connection.connection_name = name;
    connection.credential_id = credential_id;
    return store().add_connection(connection);
  }

  // Members are destroyed in reverse order, so declaring the directory first keeps it in place
  // until db_ is gone.
  testing::TempAppDir app_dir_;
  std::ostringstream out_;
  testing::FakePrompt prompt_;
  testing::FakeConnectionLookup connections_;
  testing::FakeVersionLookup versions_;
  std::optional<LocalDB> db_;
};

TEST_F(ConsoleHandlersTest, UnregisteredServer) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  // In this table only --check-ready-to-start reports the failure through its exit code. The other
  // commands print the error and still return 0.
  const Case cases[] = {
      {{"--jobs"}, 0, failed("Failed to get the list of jobs. \"" + NOT_REGISTERED + "\". ")},
      {{"--set-logs"}, 0, failed("Failed to activate the logging. \"" + NOT_REGISTERED + "\". ")},
      {{"--info"}, 0, failed("Failed to get the information. \"" + NOT_REGISTERED + "\". ")},
      {{"--update-settings", "-n", "x"}, 0, failed("Failed to update the settings. \"" + NOT_REGISTERED + "\". ")},
      // The error of unregistration is raised twice over, so the text shows nested.
      {{"--unregister"},
       0,
       failed("Failed to unregister the server. \"Failed to unregister the server. \"" + NOT_REGISTERED +
              "\". \". ")},
      {{"--check-ready-to-start"}, 1, failed(NOT_REGISTERED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(run(c.args), c.exit_code);
    EXPECT_EQ(out_.str(), c.output);
  }
  // Asking never creates the database on a server where nothing was ever set up.
  EXPECT_FALSE(std::filesystem::exists(app_dir_.file("dorvex.db")));
  // --set-logs was among the commands above, so a refused command must not write its settings file
  // either.
  EXPECT_FALSE(std::filesystem::exists(app_dir_.file("dynamic_settings.json")));

  // An agent that is no longer active cannot change its settings and is not ready to start.
  store_agent(false);
  EXPECT_EQ(run({"-us"}), 0);
  EXPECT_EQ(out_.str(), failed("Failed to update the settings. \"" + NOT_REGISTERED + "\". "));
  EXPECT_EQ(run({"-crs"}), 1);
  EXPECT_EQ(out_.str(), failed(NOT_REGISTERED));
}

TEST_F(ConsoleHandlersTest, SetLogsActivatesOnlyForY) {
  store_agent(true);
  app_dir_.write_file("dynamic_settings.json", R"({"level": "DEBUG"})");
  // The expected values alternate, so each run after the first has to change what the one before
  // it wrote. The file is written once, before the loop, so "level" has to survive all of the
  // rewrites.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"-sl"}, true},               // the default is "Y"
      {{"-sl", "-a", "yes"}, false},  // only "y" or "Y" activates
      {{"-sl", "-a", "y"}, true},
      {{"-sl", "--activate=N"}, false},
      {{"-sl", "-a", "Y"}, true},
      {{"-sl", "-a", ""}, false},
  };
  for (const auto& [args, activated] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(out_.str(), green(std::string("The logging is ") + (activated ? "activated" : "deactivated") + ". "));
    const auto settings = nlohmann::json::parse(app_dir_.read_file("dynamic_settings.json"));
    // The flag is stored as the text "True" or "False", not as a JSON boolean.
    EXPECT_EQ(settings.at("is_logging_activated"), activated ? "True" : "False");
    EXPECT_EQ(settings.at("level"), "DEBUG");  // the other settings stay
  }
}

TEST_F(ConsoleHandlersTest, JobsListTheJobsWithAConnection) {
  store_agent(true);
  EXPECT_EQ(run({"--jobs"}), 0);
  EXPECT_EQ(out_.str(), green("There are no jobs yet. "));

  const std::int64_t main_db = store_connection(501, "main-db");
  const std::int64_t reports = store_connection(502, "reports, eu");
  store().add_job({{"JobId", 11}, {"JobName", "nightly"}, {"JobCredentialsId", 501}});
  store().add_job({{"JobId", 12}, {"JobName", "lost"}, {"JobCredentialsId", 999}});  // its connection is gone
  // With no JobCredentialsId there is nothing to match, so this job is left out too, and only jobs
  // 11 and 14 are expected.
  store().add_job({{"JobId", 13}, {"JobName", "no connection"}});
  store().add_job({{"JobId", 14}, {"JobName", "hourly"}, {"JobCredentialsId", 502}});
  // The lines are joined by a newline with none at the end, because green adds one after the reset
  // code. With -to yes the same lines come with a plain newline and no colour codes. The comma in
  // "reports, eu" is printed as it is.
  const std::string lines = "Job-Id: 11, Job-Name: nightly, Connection-Id: " + std::to_string(main_db) +
                            ", DBMS-Type: mysql, Connection-Name: main-db\n"
                            "Job-Id: 14, Job-Name: hourly, Connection-Id: " +
                            std::to_string(reports) + ", DBMS-Type: mysql, Connection-Name: reports, eu";

  EXPECT_EQ(run({"-j"}), 0);
  EXPECT_EQ(out_.str(), green(lines));
  EXPECT_EQ(run({"-j", "-to", "yes"}), 0);
  EXPECT_EQ(out_.str(), lines + "\n");
  EXPECT_EQ(run({"-j", "-to", "no"}), 0);
  EXPECT_EQ(out_.str(), green(lines));
}

TEST_F(ConsoleHandlersTest, CheckReadyToStart) {
  store_agent(true);
  EXPECT_EQ(run({"--check-ready-to-start"}), 1);
  EXPECT_EQ(out_.str(), failed("There are no connections. "));

  store_connection(501, "main-db");
  // Readiness is reported by exit code 0 and no output at all.
  EXPECT_EQ(run({"-crs"}), 0);
  EXPECT_EQ(out_.str(), "");

  // A store that cannot be read is not "ready" either.
  store().execute("DROP TABLE Connection");
  EXPECT_EQ(run({"-crs"}), 1);
  // Only the table's name is looked for, which leaves the wording of the database error open.
  EXPECT_NE(out_.str().find("Connection"), std::string::npos) << out_.str();
}

TEST_F(ConsoleHandlersTest, DaemonOperationsRunWhenHandedIn) {
  // Records the calls in order and throws for one name, so the test can follow an Error from a
  // subservice to the printed text.
  struct FakeSubservices : ConsoleSubservices {
    void cleanup_lost_backup_logs() override { calls.push_back("collector"); }
    void run_subservice(std::string_view name) override {
      if (name == "nonsense") throw Error("Unknown internal service nonsense");
      calls.push_back(std::string(name));
    }
    std::vector<std::string> calls;
  } subservices;

  // No agent is stored in this test: these operations run without a registration.
  EXPECT_EQ(run({"--run-job-collector"}, &subservices), 0);
  EXPECT_EQ(run({"-rss", "-sn", "user-plan"}, &subservices), 0);
  EXPECT_EQ(subservices.calls, (std::vector<std::string>{"collector", "user-plan"}));
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(run({"-rss", "-sn", "nonsense"}, &subservices), 0);
  EXPECT_EQ(out_.str(), failed("Unknown internal service nonsense"));
}

TEST(AgentNameTest, GivenStoredOrHostNameTrimmedAndCut) {
  Row agent;
  agent.set("AgentKey", std::string("key-1"));
  agent.set("AgentName", std::string(" stored "));
  Row unregistered;
  unregistered.set("AgentName", std::string("left over"));
  const std::string host = get_host_name().substr(0, 64);
  // The limit of 64 counts characters, not bytes. The 63 letters and the two-byte character take
  // 65 bytes and are kept whole, and just "tail" is cut off.
  const std::string long_name = std::string(63, 'a') + "\xc3\xa9" + "tail";  // the 64th character is two bytes

  struct Case {
    std::optional<std::string> name;
    std::optional<Row> agent;
    std::string expected;
  };
  // A given name comes first, then the stored one, then the host name. A name of blanks counts as
  // not given.
  const Case cases[] = {
      {"  web & db 1 ", std::nullopt, "web & db 1"},
      {std::nullopt, agent, "stored"},
      {"   ", agent, "stored"},
      {std::nullopt, unregistered, host},  // a record without a key is not a registered agent
      {std::nullopt, std::nullopt, host},
      {long_name, std::nullopt, std::string(63, 'a') + "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The "name" key is in the map for each case, and a null value stands for a name that was not
    // given.
    EXPECT_EQ(get_agent_name({{"name", c.name}}, c.agent), c.expected);
  }
}

TEST(UtilsPathTextTest, WrittenAsAMapInKeyOrder) {
  // The entries are passed out of order on purpose of the check: "a" comes last here and first in
  // the text. A value with a single quote in it is wrapped in double quotes, the others in single
  // quotes.
  EXPECT_EQ(utils_path_text({{"psql-path", "/opt/pg/psql"}, {"mysql-path", "/usr/bin/mysql"}, {"a", "it's"}}),
            "{'a': \"it's\", 'mysql-path': '/usr/bin/mysql', 'psql-path': '/opt/pg/psql'}");
}

}  // namespace
}  // namespace dorvex
